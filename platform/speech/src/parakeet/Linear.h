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
//
// Many rows run as a blocked GEMM (foundation/Gemm.h) on repacked weights. A few rows (the
// decoder's single steps and short runs of frames) take dot products with
// the weight rows as they lie, each row read once for all inputs: there
// repacking would cost more than it saves.
void matmul(const float* x, std::int64_t rows, std::int64_t ldx, const float* w, std::int64_t outputs,
            std::int64_t inputs, const float* bias, float* y, std::int64_t ldy, ThreadPool& pool);

}  // namespace tovrin::speech::parakeet
