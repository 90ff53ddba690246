// Compiled with -mavx2 -mfma; reached only through avx2Kernels(), which
// checks the processor first.
#include "parakeet/Kernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include <cmath>

namespace tovrin::speech::parakeet {
namespace {

void addScaled(float* out, float weight, const float* x, std::int64_t n) {
  const __m256 w = _mm256_set1_ps(weight);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_fmadd_ps(w, _mm256_loadu_ps(x + i), _mm256_loadu_ps(out + i)));
  }
  for (; i < n; ++i) out[i] += weight * x[i];
}

// e^x to within a few units in the last place: x = n·ln 2 + r with |r| ≤
// ln 2 / 2, a degree-6 polynomial for e^r, and 2^n put into the exponent.
// Inputs below −87 give 0 and above 88 give a large finite value, which is
// what a sigmoid needs.
__m256 exp(__m256 x) {
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

__m256 sigmoid(__m256 x) {
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_div_ps(one, _mm256_add_ps(one, exp(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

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

}  // namespace

const KernelTable* avx2Kernels() {
  const foundation::FloatKernels* floats = foundation::avx2FloatKernels();
  if (floats == nullptr) return nullptr;
  static const KernelTable table{"avx2", floats, floats->dot, addScaled, swish, gate};
  return &table;
}

}  // namespace tovrin::speech::parakeet

#else

namespace tovrin::speech::parakeet {
const KernelTable* avx2Kernels() { return nullptr; }
}  // namespace tovrin::speech::parakeet

#endif
