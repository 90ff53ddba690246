/*
 * Scalar versions of the inner loops, and the choice between them and the vector tables: kernels()
 * hands the three table getters to foundation::chooseKernels, the widest instruction set first.
 */
#include "parakeet/Kernels.h"

#include <algorithm>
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

void sumTaps(const float* const* x, const float* const* weights, int taps, bool broadcast, const float* bias, float* out,
             std::int64_t n, bool relu) {
  for (std::int64_t c = 0; c < n; ++c) {
    float sum = bias[c];
    for (int t = 0; t < taps; ++t) sum += weights[t][c] * x[t][broadcast ? 0 : c];
    // The argument order settles NaN: 0 < NaN is false, so std::max returns its first argument and
    // a NaN sum becomes 0.
    out[c] = relu ? std::max(0.0f, sum) : sum;
  }
}

}  // namespace

const KernelTable& portableKernels() {
  const foundation::FloatKernels& floats = foundation::portableFloatKernels();
  // Built on the first call and kept until the program ends, so references to it stay valid.
  static const KernelTable table{"portable", &floats, floats.dot, addScaled, swish, gate, sumTaps};
  return table;
}

const KernelTable& kernels() { return foundation::chooseKernels(avx512Kernels, avx2Kernels, portableKernels); }

}  // namespace tovrin::speech::parakeet
