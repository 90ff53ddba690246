// Scaled dot-product attention of a chunk of queries over a layer's cache,
// with the causal mask, the cache's sliding window, and grouped key-value
// heads (query head h reads key-value head h / (heads / kvHeads)).
#pragma once

#include <cstdint>

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::lm::engine {

class KVCache;

struct AttentionShape {
  std::int64_t heads = 0;
  std::int64_t kvHeads = 0;
  std::int64_t headDim = 0;
  float scale = 1.0f;
};

// queries and out are [tokens][heads][headDim]; query t is at position
// firstPosition + t, and the cache already holds the chunk's own keys.
void attend(const float* queries, std::int64_t tokens, std::int64_t firstPosition, const KVCache& cache,
            const AttentionShape& shape, float* out, ThreadPool& pool);

}  // namespace tovrin::lm::engine
