// Matrix products with the checkpoint's float32 weights, stored [out, in]
// row-major as the training toolkit writes them, run on the thread pool.
#pragma once

#include <cstdint>

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

// y[r][o] = Σ_i x[r][i]·w[o][i] + (bias ? bias[o] : 0) for r < rows,
// o < outputs; x rows are ldx apart, y rows ldy apart.
void matmul(const float* x, std::int64_t rows, std::int64_t ldx, const float* w, std::int64_t outputs,
            std::int64_t inputs, const float* bias, float* y, std::int64_t ldy, ThreadPool& pool);

// y = w·x + bias for a single vector; each output is one dot product with a
// weight row, so the weights are read once, straight from the checkpoint.
void matvec(const float* w, std::int64_t outputs, std::int64_t inputs, const float* x, const float* bias, float* y,
            ThreadPool& pool);

}  // namespace tovrin::speech::parakeet
