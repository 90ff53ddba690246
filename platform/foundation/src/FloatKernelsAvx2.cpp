// Compiled with -mavx2 -mfma; reached only through avx2FloatKernels(), which
// checks the processor first.
#include "foundation/FloatKernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include "foundation/KernelChoice.h"
#include "foundation/VectorExp.h"

namespace tovrin::foundation {
namespace {

// Six rows of sixteen sums live in twelve of the sixteen registers, beside
// the two halves of the panel row and the broadcast input.
constexpr int kTileRows = 6;

// Input t's value at step kk lies at x[t·ldx + kk] (Steps 0: rows as they
// lie) or at x[kk·Steps + t] (a strip of the GEMM driver); a constant Steps
// makes every input's address a fixed offset from one pointer.
template <int Rows, int Steps>
void tile(const float* x, std::int64_t ldx, const float* w, std::int64_t k, float* y, std::int64_t ldy,
          bool accumulate) {
  __m256 low[Rows], high[Rows];
#pragma GCC unroll 6
  for (int t = 0; t < Rows; ++t) {
    low[t] = accumulate ? _mm256_loadu_ps(y + t * ldy) : _mm256_setzero_ps();
    high[t] = accumulate ? _mm256_loadu_ps(y + t * ldy + 8) : _mm256_setzero_ps();
  }
  // Four steps per round: the loop's own counting and addressing would
  // otherwise take dispatch slots the FMAs need.
#pragma GCC unroll 4
  for (std::int64_t kk = 0; kk < k; ++kk) {
    const __m256 w0 = _mm256_loadu_ps(w + kk * kTileCols);
    const __m256 w1 = _mm256_loadu_ps(w + kk * kTileCols + 8);
#pragma GCC unroll 6
    for (int t = 0; t < Rows; ++t) {
      const __m256 a = _mm256_broadcast_ss(Steps == 0 ? x + t * ldx + kk : x + kk * Steps + t);
      low[t] = _mm256_fmadd_ps(a, w0, low[t]);
      high[t] = _mm256_fmadd_ps(a, w1, high[t]);
    }
  }
#pragma GCC unroll 6
  for (int t = 0; t < Rows; ++t) {
    _mm256_storeu_ps(y + t * ldy, low[t]);
    _mm256_storeu_ps(y + t * ldy + 8, high[t]);
  }
}

template <int Steps>
void tileOfHeight(const float* x, std::int64_t ldx, const float* w, std::int64_t k, float* y, std::int64_t ldy,
                  int rows, bool accumulate) {
  switch (rows) {
    case 1: return tile<1, Steps>(x, ldx, w, k, y, ldy, accumulate);
    case 2: return tile<2, Steps>(x, ldx, w, k, y, ldy, accumulate);
    case 3: return tile<3, Steps>(x, ldx, w, k, y, ldy, accumulate);
    case 4: return tile<4, Steps>(x, ldx, w, k, y, ldy, accumulate);
    case 5: return tile<5, Steps>(x, ldx, w, k, y, ldy, accumulate);
    default: return tile<kTileRows, Steps>(x, ldx, w, k, y, ldy, accumulate);
  }
}

void gemmTile(const float* x, std::int64_t ldx, const float* w, std::int64_t k, float* y, std::int64_t ldy, int rows,
              bool accumulate) {
  tileOfHeight<0>(x, ldx, w, k, y, ldy, rows, accumulate);
}

void gemmStripTile(const float* x, const float* w, std::int64_t k, float* y, int rows, bool accumulate) {
  tileOfHeight<kTileRows>(x, 0, w, k, y, kTileCols, rows, accumulate);
}

float horizontalSum(__m256 v) {
  __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
  return _mm_cvtss_f32(sum);
}

float dot(const float* a, const float* b, std::int64_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  __m256 s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  float total = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

float expShifted(float* values, std::int64_t n, float shift) {
  const __m256 by = _mm256_set1_ps(shift);
  __m256 sums = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 e = expAvx2(_mm256_sub_ps(_mm256_loadu_ps(values + i), by));
    _mm256_storeu_ps(values + i, e);
    sums = _mm256_add_ps(sums, e);
  }
  if (i < n) {
    // The last few through a masked load and store, so that they take the
    // same method as the rest.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)), lanes);
    const __m256 e = _mm256_and_ps(_mm256_castsi256_ps(mask),
                                   expAvx2(_mm256_sub_ps(_mm256_maskload_ps(values + i, mask), by)));
    _mm256_maskstore_ps(values + i, mask, e);
    sums = _mm256_add_ps(sums, e);
  }
  return horizontalSum(sums);
}

}  // namespace

const FloatKernels* avx2FloatKernels() {
  static const FloatKernels table{gemmTile, gemmStripTile, nullptr, nullptr, kTileRows, dot, expShifted};
  return processorHasAvx2Fma() ? &table : nullptr;
}

}  // namespace tovrin::foundation

#else

namespace tovrin::foundation {
const FloatKernels* avx2FloatKernels() { return nullptr; }
}  // namespace tovrin::foundation

#endif
