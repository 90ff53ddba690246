#include "parakeet/LayerNorm.h"

#include <cmath>

#include "foundation/ThreadPool.h"

namespace tovrin::speech::parakeet {
namespace {

constexpr float kNormEpsilon = 1e-5f;
// Rows per step of the parallel loops: a few rows of a thousand floats are
// too little work to be worth taking one at a time.
constexpr std::size_t kRowGrain = 16;

void normalizeRow(const float* row, std::int64_t dim, const LayerNormWeights& w, float* y) {
  double mean = 0, squares = 0;
  for (std::int64_t i = 0; i < dim; ++i) mean += row[i];
  mean /= static_cast<double>(dim);
  for (std::int64_t i = 0; i < dim; ++i) squares += (row[i] - mean) * (row[i] - mean);
  const float inverse = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(dim) + kNormEpsilon));
  const float center = static_cast<float>(mean);
  for (std::int64_t i = 0; i < dim; ++i) y[i] = (row[i] - center) * inverse * w.weight[i] + w.bias[i];
}

}  // namespace

void layerNorm(const float* x, std::int64_t rows, std::int64_t dim, const LayerNormWeights& w, float* out,
               ThreadPool& pool) {
  pool.parallelFor(static_cast<std::size_t>(rows), kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (auto r = static_cast<std::int64_t>(begin); r < static_cast<std::int64_t>(end); ++r) {
      normalizeRow(x + r * dim, dim, w, out + r * dim);
    }
  });
}

void addAndNormalize(float* x, const float* delta, float scale, std::int64_t rows, std::int64_t dim,
                     const LayerNormWeights* inPlace, const LayerNormWeights* next, float* normed, ThreadPool& pool) {
  pool.parallelFor(static_cast<std::size_t>(rows), kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (auto r = static_cast<std::int64_t>(begin); r < static_cast<std::int64_t>(end); ++r) {
      float* row = x + r * dim;
      const float* d = delta + r * dim;
      for (std::int64_t i = 0; i < dim; ++i) row[i] += scale * d[i];
      if (inPlace != nullptr) normalizeRow(row, dim, *inPlace, row);
      if (next != nullptr) normalizeRow(row, dim, *next, normed + r * dim);
    }
  });
}

}  // namespace tovrin::speech::parakeet
