// Compiled with -mavx512f, -bw, -dq and -vl; reached only through avx512Kernels(), which
// checks the processor first.
#include "parakeet/Kernels.h"

#if defined(__AVX512F__)
#include <immintrin.h>

#include "foundation/VectorExp.h"

namespace tovrin::speech::parakeet {
namespace {

// The mask of the first min(count, 16) lanes.
__mmask16 firstLanes(std::int64_t count) {
  // A count of 5 gives (1 << 5) - 1 = 0x1F, the five lowest lanes. Large counts are split off
  // because shifting a 32-bit value by 32 or more is undefined.
  return count >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << count) - 1);
}

// The mask takes the place of a scalar tail: n = 20 runs one full vector and one of 4 lanes. Lanes
// outside the mask are neither read nor written, so memory past n is not touched.
void addScaled(float* out, float weight, const float* x, std::int64_t n) {
  const __m512 w = _mm512_set1_ps(weight);
  for (std::int64_t i = 0; i < n; i += 16) {
    const __mmask16 mask = firstLanes(n - i);
    const __m512 value = _mm512_fmadd_ps(w, _mm512_maskz_loadu_ps(mask, x + i), _mm512_maskz_loadu_ps(mask, out + i));
    _mm512_mask_storeu_ps(out + i, mask, value);
  }
}

__m512 sigmoid(__m512 x) {
  const __m512 one = _mm512_set1_ps(1.0f);
  return _mm512_div_ps(one, _mm512_add_ps(one, foundation::expAvx512(_mm512_sub_ps(_mm512_setzero_ps(), x))));
}

void swish(float* x, std::int64_t n) {
  for (std::int64_t i = 0; i < n; i += 16) {
    const __mmask16 mask = firstLanes(n - i);
    const __m512 v = _mm512_maskz_loadu_ps(mask, x + i);
    // Lanes outside the mask were loaded as 0 and are computed along with the others, but the
    // masked store drops them.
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

// Each block of up to 16 channels goes through all taps before the next begins, so its sum stays
// in a register and out is written once.
void sumTaps(const float* const* x, const float* const* weights, int taps, bool broadcast, const float* bias, float* out,
             std::int64_t n, bool relu) {
  for (std::int64_t c = 0; c < n; c += 16) {
    const __mmask16 mask = firstLanes(n - c);
    __m512 sum = _mm512_maskz_loadu_ps(mask, bias + c);
    for (int t = 0; t < taps; ++t) {
      const __m512 input = broadcast ? _mm512_set1_ps(x[t][0]) : _mm512_maskz_loadu_ps(mask, x[t] + c);
      sum = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, weights[t] + c), input, sum);
    }
    // Zero is the second operand because the instruction returns that one when either is NaN, so a
    // NaN sum becomes 0.
    _mm512_mask_storeu_ps(out + c, mask, relu ? _mm512_mask_max_ps(sum, 0xFFFF, sum, _mm512_setzero_ps()) : sum);
  }
}

}  // namespace

const KernelTable* avx512Kernels() {
  const foundation::FloatKernels* floats = foundation::avx512FloatKernels();
  // The table's initialiser dereferences floats, so null has to leave here.
  if (floats == nullptr) return nullptr;
  static const KernelTable table{"avx512", floats, floats->dot, addScaled, swish, gate, sumTaps};
  return &table;
}

}  // namespace tovrin::speech::parakeet

#else

namespace tovrin::speech::parakeet {
const KernelTable* avx512Kernels() { return nullptr; }
}  // namespace tovrin::speech::parakeet

#endif
