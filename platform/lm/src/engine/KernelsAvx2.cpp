// Compiled with -mavx2 -mfma; reached only through kernels() after the
// processor has been checked.
#include "engine/Kernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace tovrin::lm::engine {
namespace {

inline float horizontalSum(__m256 v) {
  __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
  return _mm_cvtss_f32(sum);
}

float dotQuantized(const QuantizedRow& row, const float* prepared, const float* groupSums) {
  const std::int64_t groups = row.cols / row.groupSize;
  const __m256i nibble = _mm256_set1_epi32(0xF);
  __m256 total = _mm256_setzero_ps();
  float biasTotal = 0.0f;
  for (std::int64_t g = 0; g < groups; ++g) {
    const std::int64_t start = g * row.groupSize;
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    if (row.bits == 4) {
      for (std::int64_t block = start; block < start + row.groupSize; block += 64) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.codes + block / 2));
        const float* x = prepared + block;
        const auto code = [&](int shift) {
          return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, shift), nibble));
        };
        a0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(w, nibble)), _mm256_loadu_ps(x), a0);
        a1 = _mm256_fmadd_ps(code(4), _mm256_loadu_ps(x + 8), a1);
        a2 = _mm256_fmadd_ps(code(8), _mm256_loadu_ps(x + 16), a2);
        a3 = _mm256_fmadd_ps(code(12), _mm256_loadu_ps(x + 24), a3);
        a0 = _mm256_fmadd_ps(code(16), _mm256_loadu_ps(x + 32), a0);
        a1 = _mm256_fmadd_ps(code(20), _mm256_loadu_ps(x + 40), a1);
        a2 = _mm256_fmadd_ps(code(24), _mm256_loadu_ps(x + 48), a2);
        a3 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(w, 28)), _mm256_loadu_ps(x + 56), a3);
      }
    } else {
      const auto* codes = reinterpret_cast<const std::uint8_t*>(row.codes);
      for (std::int64_t j = start; j < start + row.groupSize; j += 32) {
        const auto bytes = [&](int offset) {
          return _mm256_cvtepi32_ps(
              _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + j + offset))));
        };
        a0 = _mm256_fmadd_ps(bytes(0), _mm256_loadu_ps(prepared + j), a0);
        a1 = _mm256_fmadd_ps(bytes(8), _mm256_loadu_ps(prepared + j + 8), a1);
        a2 = _mm256_fmadd_ps(bytes(16), _mm256_loadu_ps(prepared + j + 16), a2);
        a3 = _mm256_fmadd_ps(bytes(24), _mm256_loadu_ps(prepared + j + 24), a3);
      }
    }
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    total = _mm256_fmadd_ps(_mm256_set1_ps(scaleAt(row.scales, g, row.scaleFormat)), sum, total);
    biasTotal += scaleAt(row.biases, g, row.scaleFormat) * groupSums[g];
  }
  return horizontalSum(total) + biasTotal;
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

void axpy(float a, const float* x, float* y, std::int64_t n) {
  const __m256 scale = _mm256_set1_ps(a);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(scale, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  }
  for (; i < n; ++i) y[i] += a * x[i];
}

template <int Rows>
void gemmTileRows(const float* x, std::int64_t ldx, const float* w, std::int64_t k, float* y, std::int64_t ldy,
                  bool accumulate) {
  __m256 c0[Rows], c1[Rows];
  for (int t = 0; t < Rows; ++t) {
    c0[t] = accumulate ? _mm256_loadu_ps(y + t * ldy) : _mm256_setzero_ps();
    c1[t] = accumulate ? _mm256_loadu_ps(y + t * ldy + 8) : _mm256_setzero_ps();
  }
  for (std::int64_t kk = 0; kk < k; ++kk) {
    const __m256 b0 = _mm256_loadu_ps(w + kk * kTileCols);
    const __m256 b1 = _mm256_loadu_ps(w + kk * kTileCols + 8);
    for (int t = 0; t < Rows; ++t) {
      const __m256 a = _mm256_broadcast_ss(x + t * ldx + kk);
      c0[t] = _mm256_fmadd_ps(a, b0, c0[t]);
      c1[t] = _mm256_fmadd_ps(a, b1, c1[t]);
    }
  }
  for (int t = 0; t < Rows; ++t) {
    _mm256_storeu_ps(y + t * ldy, c0[t]);
    _mm256_storeu_ps(y + t * ldy + 8, c1[t]);
  }
}

void gemmTile(const float* x, std::int64_t ldx, const float* w, std::int64_t k, float* y, std::int64_t ldy,
              int rows, bool accumulate) {
  switch (rows) {
    case 1: return gemmTileRows<1>(x, ldx, w, k, y, ldy, accumulate);
    case 2: return gemmTileRows<2>(x, ldx, w, k, y, ldy, accumulate);
    case 3: return gemmTileRows<3>(x, ldx, w, k, y, ldy, accumulate);
    case 4: return gemmTileRows<4>(x, ldx, w, k, y, ldy, accumulate);
    case 5: return gemmTileRows<5>(x, ldx, w, k, y, ldy, accumulate);
    default: return gemmTileRows<6>(x, ldx, w, k, y, ldy, accumulate);
  }
}

}  // namespace

const KernelTable* avx2Kernels() {
  static const KernelTable table{dotQuantized, dot, axpy, gemmTile};
  return &table;
}

}  // namespace tovrin::lm::engine

#else

namespace tovrin::lm::engine {
const KernelTable* avx2Kernels() { return nullptr; }
}  // namespace tovrin::lm::engine

#endif
