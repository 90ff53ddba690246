// Compiled with -mavx2 -mfma -mavxvnni; reached only through
// avxVnniDotProducts(), which checks the processor first.
#include "engine/DigitProducts.h"

#if defined(__AVX2__) && defined(__FMA__) && defined(__AVXVNNI__)

namespace tovrin::lm::engine {
namespace {

// A block's products with AVX-VNNI: vpdpbusd adds the products of the codes
// and a digit's bytes four at a time into 32 bits, two instructions a digit
// for the even and the odd codes. A lane's sum of eight products of codes ≤
// 15 and digits ≤ 127 fits in 16 bits, so vpdpwssd, which multiplies the
// low 16 bits of each lane by a weight whose high half is zero, weights the
// first two digits' sums by 181² and 181 and adds them to the third's.
struct VnniProducts {
  [[gnu::always_inline]] static __m256i block(__m256i even, __m256i odd, const __m256i* d) {
    const auto digit = [&](int k) {
      const __m256i sums = _mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), even, _mm256_loadu_si256(d + 2 * k));
      return _mm256_dpbusd_avx_epi32(sums, odd, _mm256_loadu_si256(d + 2 * k + 1));
    };
    const __m256i weighted = _mm256_dpwssd_avx_epi32(digit(2), digit(0), _mm256_set1_epi32(kBase * kBase));
    return _mm256_dpwssd_avx_epi32(weighted, digit(1), _mm256_set1_epi32(kBase));
  }
};

void dotProducts(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  dotProducts4Bit<VnniProducts>(first, count, prepared, groupSums, out);
}

}  // namespace

DotProducts avxVnniDotProducts() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                __builtin_cpu_supports("avxvnni");
  return supported ? dotProducts : nullptr;
}

}  // namespace tovrin::lm::engine

#else

namespace tovrin::lm::engine {
DotProducts avxVnniDotProducts() { return nullptr; }
}  // namespace tovrin::lm::engine

#endif
