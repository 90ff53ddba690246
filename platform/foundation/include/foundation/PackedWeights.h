// A float matrix W [outputs, inputs] packed once, when a model loads, into
// the panels the GEMM driver reads (Gemm.h), so that products take the
// weights as they lie. The last panel is padded with zero outputs.
//
// The panels lie in memory of their own, mapped apart from the heap: it
// starts on a page, so no row of a panel straddles two cache lines; it goes
// back to the system when the weights are dropped, however the heap stands;
// and it asks for large pages, as the products stride through megabytes of
// weights.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Gemm.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::foundation {

class PackedWeights final : public PanelSource {
 public:
  PackedWeights() = default;
  // Packs `w`, row-major with rows `inputs` floats apart. Throws
  // std::bad_alloc when the memory cannot be had.
  PackedWeights(const float* w, std::int64_t outputs, std::int64_t inputs, ThreadPool& pool);
  ~PackedWeights();
  PackedWeights(PackedWeights&& other) noexcept;
  PackedWeights& operator=(PackedWeights&& other) noexcept;

  std::int64_t outputs() const { return outputs_; }
  std::int64_t inputs() const { return inputs_; }

  const float* panel(std::int64_t p, std::int64_t k0, std::int64_t kc, float* buffer) const override;

  // y[r][o] = Σ_i x[r][i]·W[o][i] (+ bias[o]) for r < rows (see gemm()).
  void multiply(const FloatKernels& kernels, const float* x, std::int64_t rows, std::int64_t ldx, const float* bias,
                float* y, std::int64_t ldy, ThreadPool& pool) const;

 private:
  std::int64_t outputs_ = 0;
  std::int64_t inputs_ = 0;
  float* panels_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace tovrin::foundation
