#include "engine/Attention.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/KVCache.h"
#include "engine/Kernels.h"
#include "engine/ThreadPool.h"

namespace tovrin::lm::engine {

void attend(const float* queries, std::int64_t tokens, std::int64_t firstPosition, const KVCache& cache,
            const AttentionShape& shape, float* out, ThreadPool& pool) {
  const KernelTable& k = kernels();
  const std::int64_t dim = shape.headDim;
  const std::int64_t group = shape.heads / shape.kvHeads;
  const auto work = static_cast<std::size_t>(tokens * shape.heads);
  // Items per chunk: about 64k multiply-adds, enough to be worth handing to
  // another thread (early in a conversation a decoding step's attention is
  // smaller than that and runs on the calling thread).
  std::int64_t keys = firstPosition + tokens - cache.firstPosition();
  if (cache.window() > 0) keys = std::min(keys, cache.window());
  const auto grain = static_cast<std::size_t>(std::max<std::int64_t>(1, 65536 / std::max<std::int64_t>(1, keys * dim)));
  pool.parallelFor(work, grain, [&](std::size_t begin, std::size_t end) {
    std::vector<float> scores;
    for (std::size_t item = begin; item < end; ++item) {
      const auto t = static_cast<std::int64_t>(item) / shape.heads;
      const auto head = static_cast<std::int64_t>(item) % shape.heads;
      const std::int64_t position = firstPosition + t;
      std::int64_t firstKey = cache.firstPosition();
      if (cache.window() > 0) firstKey = std::max(firstKey, position - cache.window() + 1);
      const std::int64_t keyCount = position + 1 - firstKey;
      const float* query = queries + (t * shape.heads + head) * dim;
      const std::int64_t offset = (head / group) * dim;

      scores.resize(static_cast<std::size_t>(keyCount));
      float maxScore = -INFINITY;
      for (std::int64_t i = 0; i < keyCount; ++i) {
        scores[i] = k.dot(query, cache.keyRow(firstKey + i) + offset, dim) * shape.scale;
        maxScore = std::max(maxScore, scores[i]);
      }
      // Weights below e^-60 of the largest are dropped: they change no sum
      // that matters, and as subnormal floats they would slow every FMA
      // that touches them by two orders of magnitude.
      float total = 0.0f;
      for (float& score : scores) {
        const float shifted = score - maxScore;
        score = shifted < -60.0f ? 0.0f : std::exp(shifted);
        total += score;
      }
      for (float& score : scores) score /= total;
      k.weightedRows(cache.valueRow(firstKey) + offset, cache.rowStride(), scores.data(), keyCount, dim,
                     out + (t * shape.heads + head) * dim);
    }
  });
}

}  // namespace tovrin::lm::engine
