#include "parakeet/Kernels.h"

#include <cmath>

namespace tovrin::speech::parakeet {
namespace {

void gemmTile(const float* x, std::int64_t ldx, const float* panel, std::int64_t k, float* y, std::int64_t ldy,
              int rows, bool accumulate) {
  for (int r = 0; r < rows; ++r) {
    float sums[kPanelWidth] = {};
    const float* xr = x + r * ldx;
    for (std::int64_t i = 0; i < k; ++i) {
      const float* w = panel + i * kPanelWidth;
      for (int c = 0; c < kPanelWidth; ++c) sums[c] += xr[i] * w[c];
    }
    float* yr = y + r * ldy;
    for (int c = 0; c < kPanelWidth; ++c) yr[c] = accumulate ? yr[c] + sums[c] : sums[c];
  }
}

float dot(const float* a, const float* b, std::int64_t n) {
  float sum = 0;
  for (std::int64_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void addScaled(float* out, float weight, const float* x, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) out[i] += weight * x[i];
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

void swish(float* x, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) x[i] *= sigmoid(x[i]);
}

void gate(const float* a, const float* b, float* out, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = a[i] * sigmoid(b[i]);
}

}  // namespace

const KernelTable& portableKernels() {
  static const KernelTable table{"portable", gemmTile, dot, addScaled, swish, gate, 4};
  return table;
}

const KernelTable& kernels() { return foundation::chooseKernels(avx512Kernels, avx2Kernels, portableKernels); }

}  // namespace tovrin::speech::parakeet
