#include "parakeet/Linear.h"

#include <algorithm>

#include "foundation/Gemm.h"
#include "foundation/ThreadPool.h"
#include "parakeet/Kernels.h"

namespace tovrin::speech::parakeet {
namespace {

constexpr std::int64_t kFewRows = 8;

using foundation::kTileCols;

// Weights [outputs, inputs] row-major, copied into the layout of a panel a
// slice at a time.
class RowMajorPanels final : public foundation::PanelSource {
 public:
  RowMajorPanels(const float* w, std::int64_t outputs, std::int64_t inputs)
      : w_(w), outputs_(outputs), inputs_(inputs) {}

  const float* panel(std::int64_t p, std::int64_t k0, std::int64_t kc, float* buffer) const override {
    const std::int64_t first = p * kTileCols;
    for (std::int64_t c = 0; c < kTileCols; ++c) {
      if (first + c >= outputs_) {
        for (std::int64_t i = 0; i < kc; ++i) buffer[i * kTileCols + c] = 0;
        continue;
      }
      const float* row = w_ + (first + c) * inputs_ + k0;
      for (std::int64_t i = 0; i < kc; ++i) buffer[i * kTileCols + c] = row[i];
    }
    return buffer;
  }

 private:
  const float* w_;
  std::int64_t outputs_, inputs_;
};

}  // namespace

void matmul(const float* x, std::int64_t rows, std::int64_t ldx, const float* w, std::int64_t outputs,
            std::int64_t inputs, const float* bias, float* y, std::int64_t ldy, ThreadPool& pool) {
  if (rows == 0 || outputs == 0) return;
  const KernelTable& table = kernels();
  if (rows <= kFewRows && inputs > 0) {
    pool.parallelFor(static_cast<std::size_t>(outputs), 64, [&](std::size_t begin, std::size_t end) {
      for (auto o = static_cast<std::int64_t>(begin); o < static_cast<std::int64_t>(end); ++o) {
        for (std::int64_t r = 0; r < rows; ++r) {
          y[r * ldy + o] = table.dot(w + o * inputs, x + r * ldx, inputs) + (bias != nullptr ? bias[o] : 0.0f);
        }
      }
    });
    return;
  }
  const RowMajorPanels panels(w, outputs, inputs);
  const foundation::GemmOutput output{&panels, outputs, bias, y, ldy};
  foundation::gemm(*table.floats, x, rows, ldx, inputs, {&output, 1}, pool);
}

}  // namespace tovrin::speech::parakeet
