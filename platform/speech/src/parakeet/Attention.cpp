#include "parakeet/Attention.h"

#include <algorithm>
#include <cmath>

#include "foundation/ThreadPool.h"
#include "parakeet/Kernels.h"

namespace tovrin::speech::parakeet {

std::vector<float> relativePositions(std::int64_t frames, std::int64_t dim) {
  const std::int64_t rows = std::max<std::int64_t>(0, 2 * frames - 1);
  std::vector<float> table(static_cast<std::size_t>(rows * dim));
  const float step = static_cast<float>(-std::log(10000.0) / static_cast<double>(dim));
  for (std::int64_t i = 0; 2 * i < dim; ++i) {
    const float frequency = std::exp(static_cast<float>(2 * i) * step);
    for (std::int64_t k = 0; k < rows; ++k) {
      const float angle = static_cast<float>(frames - 1 - k) * frequency;
      table[static_cast<std::size_t>(k * dim + 2 * i)] = std::sin(angle);
      if (2 * i + 1 < dim) table[static_cast<std::size_t>(k * dim + 2 * i + 1)] = std::cos(angle);
    }
  }
  return table;
}

void relativeAttention(const AttentionInput& in, float* out, ThreadPool& pool) {
  const std::int64_t t = in.frames, dim = in.dim, size = dim / in.heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(size));
  const KernelTable& table = kernels();
  pool.parallelFor(static_cast<std::size_t>(in.heads * t), 4, [&](std::size_t begin, std::size_t end) {
    std::vector<float> scores(static_cast<std::size_t>(t)), withU(static_cast<std::size_t>(size)),
        withV(static_cast<std::size_t>(size));
    for (std::size_t task = begin; task < end; ++task) {
      const std::int64_t head = static_cast<std::int64_t>(task) / t, i = static_cast<std::int64_t>(task) % t;
      const std::int64_t column = head * size;
      const float* q = in.query + i * dim + column;
      for (std::int64_t c = 0; c < size; ++c) {
        withU[static_cast<std::size_t>(c)] = q[c] + in.biasU[column + c];
        withV[static_cast<std::size_t>(c)] = q[c] + in.biasV[column + c];
      }
      // Key j sits at relative position i − j, row t − 1 − i + j.
      const float* positions = in.positions + (t - 1 - i) * dim + column;
      float largest = -INFINITY;
      for (std::int64_t j = 0; j < t; ++j) {
        const float score = (table.dot(withU.data(), in.key + j * dim + column, size) +
                             table.dot(withV.data(), positions + j * dim, size)) * scale;
        scores[static_cast<std::size_t>(j)] = score;
        largest = std::max(largest, score);
      }
      float sum = 0;
      for (float& score : scores) {
        score = std::exp(score - largest);
        sum += score;
      }
      float* y = out + i * dim + column;
      std::fill(y, y + size, 0.0f);
      for (std::int64_t j = 0; j < t; ++j) {
        table.addScaled(y, scores[static_cast<std::size_t>(j)] / sum, in.value + j * dim + column, size);
      }
    }
  });
}

}  // namespace tovrin::speech::parakeet
