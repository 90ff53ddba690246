// Compiled with AVX-512 enabled; reached only through avx512FloatKernels(),
// which checks the processor first.
#include "foundation/FloatKernels.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
#include <immintrin.h>

#include <array>
#include <utility>

#include "foundation/KernelChoice.h"
#include "foundation/VectorExp.h"

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which its own uninitialised-value analysis then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace tovrin::foundation {
namespace {

// One register holds a row of sixteen sums of a panel: twelve rows keep
// enough FMAs in flight to cover their latency on both units. A tile over
// two panels side by side loads each input once for two FMAs rather than
// one, which takes the loads (a panel row and an input per FMA) below what
// the processor issues beside two FMAs a cycle; its 24 sums, the two panel
// rows and the input still fit the 32 registers. Input t's value at step kk
// lies at x[t·ldx + kk] (Steps 0: rows as they lie) or at x[kk·Steps + t]
// (a strip of the GEMM driver). Panel p's weights are at w[p], its sums at
// y[p].
template <int Steps, int Panels, int Rows>
void tile(const float* x, std::int64_t ldx, const std::array<const float*, Panels>& w, std::int64_t k,
          const std::array<float*, Panels>& y, std::int64_t ldy, bool accumulate) {
  __m512 sums[Panels][Rows];
#pragma GCC unroll 2
  for (int p = 0; p < Panels; ++p) {
#pragma GCC unroll 12
    for (int t = 0; t < Rows; ++t) sums[p][t] = accumulate ? _mm512_loadu_ps(y[p] + t * ldy) : _mm512_setzero_ps();
  }
  // Four steps per round: the loop's own counting and addressing would
  // otherwise take dispatch slots the FMAs need.
#pragma GCC unroll 4
  for (std::int64_t kk = 0; kk < k; ++kk) {
    __m512 b[Panels];
#pragma GCC unroll 2
    for (int p = 0; p < Panels; ++p) b[p] = _mm512_loadu_ps(w[p] + kk * kTileCols);
#pragma GCC unroll 12
    for (int t = 0; t < Rows; ++t) {
      const __m512 a = _mm512_set1_ps(Steps == 0 ? x[t * ldx + kk] : x[kk * Steps + t]);
#pragma GCC unroll 2
      for (int p = 0; p < Panels; ++p) sums[p][t] = _mm512_fmadd_ps(a, b[p], sums[p][t]);
    }
  }
#pragma GCC unroll 2
  for (int p = 0; p < Panels; ++p) {
#pragma GCC unroll 12
    for (int t = 0; t < Rows; ++t) _mm512_storeu_ps(y[p] + t * ldy, sums[p][t]);
  }
}

// tile<Steps, Panels, 1> … tile<Steps, Panels, kMaxTileRows>.
template <int Steps, int Panels, int... Rows>
constexpr auto tiles(std::integer_sequence<int, Rows...>) {
  return std::array{tile<Steps, Panels, Rows + 1>...};
}

template <int Steps, int Panels>
void tileOfHeight(const float* x, std::int64_t ldx, const std::array<const float*, Panels>& w, std::int64_t k,
                  const std::array<float*, Panels>& y, std::int64_t ldy, int rows, bool accumulate) {
  static constexpr auto kTiles = tiles<Steps, Panels>(std::make_integer_sequence<int, kMaxTileRows>{});
  kTiles[static_cast<std::size_t>(rows - 1)](x, ldx, w, k, y, ldy, accumulate);
}

void gemmTile(const float* x, std::int64_t ldx, const float* w, std::int64_t k, float* y, std::int64_t ldy, int rows,
              bool accumulate) {
  tileOfHeight<0, 1>(x, ldx, {w}, k, {y}, ldy, rows, accumulate);
}

void gemmStripTile(const float* x, const float* w, std::int64_t k, float* y, int rows, bool accumulate) {
  tileOfHeight<kMaxTileRows, 1>(x, 0, {w}, k, {y}, kTileCols, rows, accumulate);
}

void gemmTilePair(const float* x, std::int64_t ldx, const float* w0, const float* w1, std::int64_t k, float* y0,
                  float* y1, std::int64_t ldy, int rows, bool accumulate) {
  tileOfHeight<0, 2>(x, ldx, {w0, w1}, k, {y0, y1}, ldy, rows, accumulate);
}

void gemmStripTilePair(const float* x, const float* w0, const float* w1, std::int64_t k, float* y0, float* y1, int rows,
                       bool accumulate) {
  tileOfHeight<kMaxTileRows, 2>(x, 0, {w0, w1}, k, {y0, y1}, kTileCols, rows, accumulate);
}

float dot(const float* a, const float* b, std::int64_t n) {
  __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
  std::int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
    s1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16), s1);
  }
  // The rest, fewer than 32 floats, in at most two masked loads.
  for (; i < n; i += 16) {
    const auto mask = static_cast<__mmask16>(n - i >= 16 ? 0xFFFF : (1u << (n - i)) - 1);
    s0 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, a + i), _mm512_maskz_loadu_ps(mask, b + i), s0);
  }
  return _mm512_reduce_add_ps(_mm512_add_ps(s0, s1));
}

float expShifted(float* values, std::int64_t n, float shift) {
  const __m512 by = _mm512_set1_ps(shift);
  __m512 sums = _mm512_setzero_ps();
  for (std::int64_t i = 0; i < n; i += 16) {
    const auto mask = static_cast<__mmask16>(n - i >= 16 ? 0xFFFF : (1u << (n - i)) - 1);
    const __m512 e = expAvx512(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, values + i), by));
    _mm512_mask_storeu_ps(values + i, mask, e);
    sums = _mm512_mask_add_ps(sums, mask, sums, e);
  }
  return _mm512_reduce_add_ps(sums);
}

}  // namespace

const FloatKernels* avx512FloatKernels() {
  static const FloatKernels table{gemmTile, gemmStripTile, gemmTilePair, gemmStripTilePair, kMaxTileRows, dot,
                                  expShifted};
  return processorHasAvx512() ? &table : nullptr;
}

}  // namespace tovrin::foundation

#else

namespace tovrin::foundation {
const FloatKernels* avx512FloatKernels() { return nullptr; }
}  // namespace tovrin::foundation

#endif
