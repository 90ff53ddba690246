#include "parakeet/LayerNorm.h"

#include <cmath>

#include "foundation/ThreadPool.h"

namespace tovrin::speech::parakeet {
namespace {

constexpr float kNormEpsilon = 1e-5f;
// Rows per step of the parallel loops: a few rows of a thousand floats are
// too little work to be worth taking one at a time.
constexpr std::size_t kRowGrain = 16;

// Partial sums per lane, so that the additions of a row do not wait on one
// another: one running sum would make each addition wait for the last.
constexpr std::int64_t kLanes = 8;

template <typename Term>
double sumOf(std::int64_t dim, Term term) {
  double lanes[kLanes] = {};
  std::int64_t i = 0;
  for (; i + kLanes <= dim; i += kLanes) {
    for (std::int64_t l = 0; l < kLanes; ++l) lanes[l] += term(i + l);
  }
  for (std::int64_t l = 0; i < dim; ++i, ++l) lanes[l] += term(i);
  double sum = 0;
  for (const double lane : lanes) sum += lane;
  return sum;
}

void normalizeRow(const float* row, std::int64_t dim, const LayerNormWeights& w, float* y) {
  const double mean = sumOf(dim, [&](std::int64_t i) { return static_cast<double>(row[i]); }) / static_cast<double>(dim);
  const double squares = sumOf(dim, [&](std::int64_t i) { return (row[i] - mean) * (row[i] - mean); });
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
