/*
 * Both overloads end in one foundation::gemm call; the single-product form wraps its arguments in
 * a Product and passes a span of one.
 */
#include "parakeet/Linear.h"

#include <vector>

#include "foundation/Gemm.h"
#include "parakeet/Kernels.h"

namespace tovrin::speech::parakeet {

void matmul(const float* x, std::int64_t rows, std::int64_t ldx, const foundation::PackedWeights& w,
            const float* bias, float* y, std::int64_t ldy, ThreadPool& pool) {
  const Product product{&w, bias, y, ldy};
  matmul(x, rows, ldx, {&product, 1}, pool);
}

void matmul(const float* x, std::int64_t rows, std::int64_t ldx, std::span<const Product> products, ThreadPool& pool) {
  // Calling front() on an empty span is undefined, so an empty list leaves early.
  if (products.empty()) return;
  std::vector<foundation::GemmOutput> outputs;
  outputs.reserve(products.size());
  for (const Product& p : products) outputs.push_back({p.weights, p.weights->outputs(), p.bias, p.y, p.ldy});
  // The input width comes from the first product alone.
  foundation::gemm(*kernels().floats, x, rows, ldx, products.front().weights->inputs(), outputs, pool);
}

}  // namespace tovrin::speech::parakeet
