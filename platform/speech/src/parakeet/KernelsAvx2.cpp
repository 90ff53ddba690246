// Compiled with -mavx2 -mfma; reached only through avx2Kernels(), which
// checks the processor first.
#include "parakeet/Kernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "foundation/VectorExp.h"

namespace tovrin::speech::parakeet {
namespace {

// Blocks of eight, then the rest one at a time: for n = 19 the vector loop covers 0 to 15 and the
// scalar loop 16 to 18.
void addScaled(float* out, float weight, const float* x, std::int64_t n) {
  const __m256 w = _mm256_set1_ps(weight);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_fmadd_ps(w, _mm256_loadu_ps(x + i), _mm256_loadu_ps(out + i)));
  }
  for (; i < n; ++i) out[i] += weight * x[i];
}

__m256 sigmoid(__m256 x) {
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_div_ps(one, _mm256_add_ps(one, foundation::expAvx2(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

// Serves the tails of swish and gate. It uses std::exp where the vector form uses expAvx2, so the
// last bits of a result may depend on which loop an element falls in.
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

void swish(float* x, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    _mm256_storeu_ps(x + i, _mm256_mul_ps(v, sigmoid(v)));
  }
  for (; i < n; ++i) x[i] *= sigmoid(x[i]);
}

void gate(const float* a, const float* b, float* out, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), sigmoid(_mm256_loadu_ps(b + i))));
  }
  for (; i < n; ++i) out[i] = a[i] * sigmoid(b[i]);
}

// Channels [c, c + 8·Width): Width sums in registers across every tap.
template <int Width>
void sumTapsAt(const float* const* x, const float* const* weights, int taps, bool broadcast, const float* bias,
               float* out, std::int64_t c, bool relu) {
  __m256 sums[Width];
#pragma GCC unroll 4
  for (int v = 0; v < Width; ++v) sums[v] = _mm256_loadu_ps(bias + c + 8 * v);
  for (int t = 0; t < taps; ++t) {
    const float* w = weights[t] + c;
    if (broadcast) {
      // A broadcast input has a single channel, so x[t] is read at index 0 and not shifted by c.
      const __m256 input = _mm256_broadcast_ss(x[t]);
#pragma GCC unroll 4
      for (int v = 0; v < Width; ++v) sums[v] = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8 * v), input, sums[v]);
    } else {
      const float* input = x[t] + c;
#pragma GCC unroll 4
      for (int v = 0; v < Width; ++v) {
        sums[v] = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8 * v), _mm256_loadu_ps(input + 8 * v), sums[v]);
      }
    }
  }
#pragma GCC unroll 4
  for (int v = 0; v < Width; ++v) {
    // When an operand is NaN, _mm256_max_ps returns the second one. Zero must stay second for a
    // NaN sum to become 0, as in the scalar tail.
    _mm256_storeu_ps(out + c + 8 * v, relu ? _mm256_max_ps(sums[v], _mm256_setzero_ps()) : sums[v]);
  }
}

void sumTaps(const float* const* x, const float* const* weights, int taps, bool broadcast, const float* bias, float* out,
             std::int64_t n, bool relu) {
  std::int64_t c = 0;
  // For n = 45 this takes one block of 32 channels, then one of 8, and leaves 5 to the scalar
  // loop.
  for (; c + 32 <= n; c += 32) sumTapsAt<4>(x, weights, taps, broadcast, bias, out, c, relu);
  for (; c + 8 <= n; c += 8) sumTapsAt<1>(x, weights, taps, broadcast, bias, out, c, relu);
  for (; c < n; ++c) {
    float sum = bias[c];
    // std::fma rounds once, as the vector instruction does, so a channel's sum does not depend on
    // whether it lands in a block or in the tail.
    for (int t = 0; t < taps; ++t) sum = std::fma(weights[t][c], x[t][broadcast ? 0 : c], sum);
    out[c] = relu ? std::max(0.0f, sum) : sum;
  }
}

}  // namespace

const KernelTable* avx2Kernels() {
  const foundation::FloatKernels* floats = foundation::avx2FloatKernels();
  // This test has to come before the table, whose initialiser reads floats->dot.
  if (floats == nullptr) return nullptr;
  static const KernelTable table{"avx2", floats, floats->dot, addScaled, swish, gate, sumTaps};
  return &table;
}

}  // namespace tovrin::speech::parakeet

#else

namespace tovrin::speech::parakeet {
const KernelTable* avx2Kernels() { return nullptr; }
}  // namespace tovrin::speech::parakeet

#endif
