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
// A single token (decoding) takes attendEachQuery, several (a prompt)
// attendInBlocks.
void attend(const float* queries, std::int64_t tokens, std::int64_t firstPosition, const KVCache& cache,
            const AttentionShape& shape, float* out, ThreadPool& pool);

// One dot product per query and key, and a weighted sum of value rows per
// query; a single token's keys are split into chunks across threads and,
// while there are too few keys for a chunk per thread, the query heads of
// each group into slices. Splitting the heads changes no number.
void attendEachQuery(const float* queries, std::int64_t tokens, std::int64_t firstPosition, const KVCache& cache,
                     const AttentionShape& shape, float* out, ThreadPool& pool);

// The same as matrix products on the shared GEMM tile: each key-value head's
// keys and values are packed into panels once, and a block of queries (the
// heads of that group for a few tokens) gets its scores, and then its
// weighted sum of values, as one product each, so that every key is read
// once per block rather than once per query. Scores past a query's own
// position or before its window get no weight.
void attendInBlocks(const float* queries, std::int64_t tokens, std::int64_t firstPosition, const KVCache& cache,
            const AttentionShape& shape, float* out, ThreadPool& pool);

}  // namespace tovrin::lm::engine
