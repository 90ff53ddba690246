#include "parakeet/Linear.h"

#include "parakeet/Kernels.h"

namespace tovrin::speech::parakeet {

void matmul(const float* x, std::int64_t rows, std::int64_t ldx, const foundation::PackedWeights& w,
            const float* bias, float* y, std::int64_t ldy, ThreadPool& pool) {
  w.multiply(*kernels().floats, x, rows, ldx, bias, y, ldy, pool);
}

}  // namespace tovrin::speech::parakeet
