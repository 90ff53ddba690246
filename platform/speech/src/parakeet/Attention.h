// Multi-head self-attention with relative positions, as the encoder's
// layers use it: the score of query i and key j is the content term
// (q_i + u)·k_j plus the position term (q_i + v)·p_{i−j}, scaled by
// 1/√(head size), and softmax runs over all keys (no mask: one utterance).
#pragma once

#include <cstdint>
#include <vector>

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

// The sinusoids of relative positions T−1, T−2, …, −(T−1) (row k holds
// position T−1−k), each `dim` wide with sine and cosine interleaved,
// computed in single precision from the position itself.
std::vector<float> relativePositions(std::int64_t frames, std::int64_t dim);

struct AttentionInput {
  const float* query;      // [frames][dim], heads side by side
  const float* key;        // [frames][dim]
  const float* value;      // [frames][dim]
  const float* positions;  // [2·frames − 1][dim], projected rows of relativePositions
  const float* biasU;      // [heads][dim / heads]
  const float* biasV;
  std::int64_t frames, dim, heads;
};

// Keys, positions and values of every head repacked as the GEMM tile reads
// them; kept by the caller so that a window's layers reuse one allocation.
struct AttentionScratch {
  std::vector<float> keys, positions, values;
};

// out [frames][dim], heads side by side.
//
// The scores are computed as matrix products, a block of queries against
// all keys at a time, so that each key is read once per block rather than
// once per query. Only the frames² scores a head needs are computed (for a
// block, the position term covers just the frames + block − 1 relative
// positions its queries reach), and memory stays proportional to the frames.
void relativeAttention(const AttentionInput& input, float* out, AttentionScratch& scratch, ThreadPool& pool);

}  // namespace tovrin::speech::parakeet
