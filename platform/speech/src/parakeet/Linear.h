// Matrix products with the model's weights, packed once at load
// (foundation/PackedWeights.h), run as a blocked GEMM (foundation/Gemm.h)
// on the thread pool with the engine's kernel table.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/PackedWeights.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

// y[r][o] = Σ_i x[r][i]·w[o][i] + (bias ? bias[o] : 0) for r < rows and the
// outputs o of w; x rows are ldx apart, y rows ldy apart. A few rows (the
// decoder's single steps and short runs of frames) read each panel of w once
// for all of them.
void matmul(const float* x, std::int64_t rows, std::int64_t ldx, const foundation::PackedWeights& w,
            const float* bias, float* y, std::int64_t ldy, ThreadPool& pool);

// One of several products of the same input rows.
struct Product {
  const foundation::PackedWeights* weights;
  const float* bias;  // or null for none
  float* y;
  std::int64_t ldy;
};

// Every product of x with its own weights, which all take x's width of
// inputs, as one parallel loop that copies x into strips once rather than
// once per product. Each y holds the same bits as a matmul of its own gives:
// the grouping moves work between threads, not the order of any sum.
void matmul(const float* x, std::int64_t rows, std::int64_t ldx, std::span<const Product> products, ThreadPool& pool);

}  // namespace tovrin::speech::parakeet
