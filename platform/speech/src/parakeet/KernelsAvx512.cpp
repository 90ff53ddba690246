// Compiled with -mavx512f, -bw, -dq and -vl; reached only through avx512Kernels(), which
// checks the processor first.
#include "parakeet/Kernels.h"

#if defined(__AVX512F__)
#include <immintrin.h>

namespace tovrin::speech::parakeet {
namespace {

// The mask of the first min(count, 16) lanes.
__mmask16 firstLanes(std::int64_t count) {
  return count >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << count) - 1);
}

void addScaled(float* out, float weight, const float* x, std::int64_t n) {
  const __m512 w = _mm512_set1_ps(weight);
  for (std::int64_t i = 0; i < n; i += 16) {
    const __mmask16 mask = firstLanes(n - i);
    const __m512 value = _mm512_fmadd_ps(w, _mm512_maskz_loadu_ps(mask, x + i), _mm512_maskz_loadu_ps(mask, out + i));
    _mm512_mask_storeu_ps(out + i, mask, value);
  }
}

// e^x as in the AVX2 table: x = n·ln 2 + r, a degree-6 polynomial for e^r,
// and 2^n applied by scalef. (The masked forms of the intrinsics name every
// operand; GCC warns about the undefined one the plain forms pass.)
__m512 exp(__m512 x) {
  constexpr __mmask16 all = 0xFFFF;
  x = _mm512_mask_max_ps(x, all, x, _mm512_set1_ps(-87.0f));
  x = _mm512_mask_min_ps(x, all, x, _mm512_set1_ps(88.0f));
  const __m512 scaled = _mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f));
  const __m512 n = _mm512_mask_roundscale_ps(scaled, all, scaled, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
  r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
  __m512 p = _mm512_set1_ps(1.9875691500e-4f);
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
  p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
  return _mm512_mask_scalef_ps(p, all, p, n);
}

__m512 sigmoid(__m512 x) {
  const __m512 one = _mm512_set1_ps(1.0f);
  return _mm512_div_ps(one, _mm512_add_ps(one, exp(_mm512_sub_ps(_mm512_setzero_ps(), x))));
}

void swish(float* x, std::int64_t n) {
  for (std::int64_t i = 0; i < n; i += 16) {
    const __mmask16 mask = firstLanes(n - i);
    const __m512 v = _mm512_maskz_loadu_ps(mask, x + i);
    _mm512_mask_storeu_ps(x + i, mask, _mm512_mul_ps(v, sigmoid(v)));
  }
}

void gate(const float* a, const float* b, float* out, std::int64_t n) {
  for (std::int64_t i = 0; i < n; i += 16) {
    const __mmask16 mask = firstLanes(n - i);
    _mm512_mask_storeu_ps(out + i, mask,
                          _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, a + i), sigmoid(_mm512_maskz_loadu_ps(mask, b + i))));
  }
}

}  // namespace

const KernelTable* avx512Kernels() {
  const foundation::FloatKernels* floats = foundation::avx512FloatKernels();
  if (floats == nullptr) return nullptr;
  static const KernelTable table{"avx512", floats, floats->dot, addScaled, swish, gate};
  return &table;
}

}  // namespace tovrin::speech::parakeet

#else

namespace tovrin::speech::parakeet {
const KernelTable* avx512Kernels() { return nullptr; }
}  // namespace tovrin::speech::parakeet

#endif
