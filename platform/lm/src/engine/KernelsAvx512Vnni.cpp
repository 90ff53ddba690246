// Compiled with AVX-512 and AVX512-VNNI enabled; reached only through
// avx512VnniDotProducts(), which checks the processor first.

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which its own uninitialised-value analysis then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "engine/DigitProducts.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__) && \
    defined(__AVX512VNNI__)

namespace tovrin::lm::engine {
namespace {

void dotProducts(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  dotProducts4Bit<VnniProducts, TwoBlockLanes>(first, count, prepared, groupSums, out);
}

}  // namespace

DotProducts avx512VnniDotProducts() {
  static const bool supported = foundation::processorHasAvx512() && __builtin_cpu_supports("avx512vnni");
  return supported ? dotProducts : nullptr;
}

}  // namespace tovrin::lm::engine

#else

namespace tovrin::lm::engine {
DotProducts avx512VnniDotProducts() { return nullptr; }
}  // namespace tovrin::lm::engine

#endif
