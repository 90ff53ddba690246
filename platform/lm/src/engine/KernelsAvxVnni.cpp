// Compiled with -mavx2 -mfma -mavxvnni; reached only through
// avxVnniDotProducts(), which checks the processor first.
#include "engine/DigitProducts.h"

#if defined(__AVX2__) && defined(__FMA__) && defined(__AVXVNNI__)

namespace tovrin::lm::engine {
namespace {

void dotProducts(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  dotProducts4Bit<VnniProducts, OneBlockLanes>(first, count, prepared, groupSums, out);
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
