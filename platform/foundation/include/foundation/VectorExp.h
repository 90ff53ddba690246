// e^x on a vector of floats, for the kernel files compiled with AVX2 and FMA
// or with AVX-512 (each function exists only where its instruction set is
// enabled), so that every engine's softmax and sigmoid share one method.
//
// x = n·ln 2 + r with |r| ≤ ln 2 / 2 (ln 2 split in two so that n·ln 2 is
// exact to beyond float precision), a degree-6 polynomial for e^r, and 2^n
// put into the exponent: within 2 units in the last place of e^x. Results
// below the smallest normal float are 0 rather than subnormal (subnormals
// slow every later multiply-add that reads them a hundredfold); arguments
// above 88 are taken as 88, where e^x is near the largest float.
#pragma once

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace tovrin::foundation {

// ln of the smallest normal float (2^−126): below it, e^x is flushed to 0.
inline constexpr float kExpUnderflow = -87.33654475f;
inline constexpr float kExpOverflow = 88.0f;

namespace exp_detail {
inline constexpr float kLog2e = 1.44269504088896341f;
inline constexpr float kLn2High = 0.693359375f;  // few bits: n·kLn2High is exact
inline constexpr float kLn2Low = -2.12194440e-4f;
inline constexpr float kP0 = 1.9875691500e-4f, kP1 = 1.3981999507e-3f, kP2 = 8.3334519073e-3f;
inline constexpr float kP3 = 4.1665795894e-2f, kP4 = 1.6666665459e-1f, kP5 = 5.0000001201e-1f;
}  // namespace exp_detail

#if defined(__AVX2__) && defined(__FMA__)
inline __m256 expAvx2(__m256 x) {
  using namespace exp_detail;
  const __m256 underflow = _mm256_cmp_ps(x, _mm256_set1_ps(kExpUnderflow), _CMP_LT_OQ);
  // −88 keeps 2^n's biased exponent, n + 127, from going below 0.
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-88.0f)), _mm256_set1_ps(kExpOverflow));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2High), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Low), r);
  __m256 p = _mm256_set1_ps(kP0);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP1));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP2));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP3));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP4));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP5));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_andnot_ps(underflow, _mm256_mul_ps(p, _mm256_castsi256_ps(scale)));
}
#endif

#if defined(__AVX512F__)
// The masked forms of the intrinsics name every operand; GCC warns about the
// undefined one the plain forms pass.
inline __m512 expAvx512(__m512 x) {
  using namespace exp_detail;
  constexpr __mmask16 all = 0xFFFF;
  const __mmask16 normal = _mm512_cmp_ps_mask(x, _mm512_set1_ps(kExpUnderflow), _CMP_GE_OQ);
  x = _mm512_mask_max_ps(x, all, x, _mm512_set1_ps(-88.0f));
  x = _mm512_mask_min_ps(x, all, x, _mm512_set1_ps(kExpOverflow));
  const __m512 scaled = _mm512_mul_ps(x, _mm512_set1_ps(kLog2e));
  const __m512 n = _mm512_mask_roundscale_ps(scaled, all, scaled, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2High), x);
  r = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2Low), r);
  __m512 p = _mm512_set1_ps(kP0);
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP1));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP2));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP3));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP4));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP5));
  p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
  return _mm512_maskz_scalef_ps(normal, p, n);
}
#endif

}  // namespace tovrin::foundation
