#include "parakeet/Kernels.h"

#include <cmath>

namespace tovrin::speech::parakeet {
namespace {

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
  const foundation::FloatKernels& floats = foundation::portableFloatKernels();
  static const KernelTable table{"portable", &floats, floats.dot, addScaled, swish, gate};
  return table;
}

const KernelTable& kernels() { return foundation::chooseKernels(avx512Kernels, avx2Kernels, portableKernels); }

}  // namespace tovrin::speech::parakeet
