// Compiled with -mavx2 -mfma; reached only through avx2Kernels(), which
// checks the processor first.
#include "parakeet/Kernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include <cmath>

namespace tovrin::speech::parakeet {
namespace {

// Six rows of sixteen sums live in twelve registers, beside the two halves of
// the panel row and the broadcast input.
constexpr int kTileRows = 6;

template <int Rows>
void tile(const float* x, std::int64_t ldx, const float* panel, std::int64_t k, float* y, std::int64_t ldy,
          bool accumulate) {
  __m256 low[Rows], high[Rows];
  for (int r = 0; r < Rows; ++r) {
    low[r] = accumulate ? _mm256_loadu_ps(y + r * ldy) : _mm256_setzero_ps();
    high[r] = accumulate ? _mm256_loadu_ps(y + r * ldy + 8) : _mm256_setzero_ps();
  }
  for (std::int64_t i = 0; i < k; ++i) {
    const __m256 w0 = _mm256_loadu_ps(panel + i * kPanelWidth);
    const __m256 w1 = _mm256_loadu_ps(panel + i * kPanelWidth + 8);
    for (int r = 0; r < Rows; ++r) {
      const __m256 v = _mm256_broadcast_ss(x + r * ldx + i);
      low[r] = _mm256_fmadd_ps(v, w0, low[r]);
      high[r] = _mm256_fmadd_ps(v, w1, high[r]);
    }
  }
  for (int r = 0; r < Rows; ++r) {
    _mm256_storeu_ps(y + r * ldy, low[r]);
    _mm256_storeu_ps(y + r * ldy + 8, high[r]);
  }
}

void gemmTile(const float* x, std::int64_t ldx, const float* panel, std::int64_t k, float* y, std::int64_t ldy,
              int rows, bool accumulate) {
  switch (rows) {
    case 1: return tile<1>(x, ldx, panel, k, y, ldy, accumulate);
    case 2: return tile<2>(x, ldx, panel, k, y, ldy, accumulate);
    case 3: return tile<3>(x, ldx, panel, k, y, ldy, accumulate);
    case 4: return tile<4>(x, ldx, panel, k, y, ldy, accumulate);
    case 5: return tile<5>(x, ldx, panel, k, y, ldy, accumulate);
    default: return tile<kTileRows>(x, ldx, panel, k, y, ldy, accumulate);
  }
}

float horizontalSum(__m256 v) {
  __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
  return _mm_cvtss_f32(sum);
}

float dot(const float* a, const float* b, std::int64_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  float sum = horizontalSum(_mm256_add_ps(s0, s1));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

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
  static const KernelTable table{"avx2", gemmTile, dot, addScaled, swish, gate, kTileRows};
  return foundation::processorHasAvx2Fma() ? &table : nullptr;
}

}  // namespace tovrin::speech::parakeet

#else

namespace tovrin::speech::parakeet {
const KernelTable* avx2Kernels() { return nullptr; }
}  // namespace tovrin::speech::parakeet

#endif
