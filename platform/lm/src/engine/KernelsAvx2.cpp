// Compiled with -mavx2 -mfma; reached only through avx2Kernels(), which
// checks the processor first.
#include "engine/Kernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include "engine/DigitProducts.h"

namespace tovrin::lm::engine {
namespace {

// Σ_g bias_g·groupSums[g] over a whole row, for 8-bit rows (4-bit rows add
// theirs as they load their scales).
__m256 biasProducts(const QuantizedRow& row, const float* groupSums) {
  const std::int64_t groups = row.cols / row.groupSize;
  __m256 total = _mm256_setzero_ps();
  for (std::int64_t g = 0; g < groups; g += 8) total = addBiasProducts(row, groupSums, g, groups, total);
  return total;
}

void prepareInput(const float* x, std::int64_t cols, std::int64_t begin, std::int64_t end, int bits,
                  void* prepared) {
  if (bits != 4) return interleaveForLanes(x, begin, end, bits, static_cast<float*>(prepared));
  prepareDigits<OneBlockLanes>(x, cols, begin, end, prepared);
}

float dotRow8Bit(const QuantizedRow& row, const float* x, const float* groupSums) {
  const std::int64_t groups = row.cols / row.groupSize;
  const auto* codes = reinterpret_cast<const std::uint8_t*>(row.codes);
  __m256 total = _mm256_setzero_ps();
  for (std::int64_t g = 0; g < groups; ++g) {
    const std::int64_t start = g * row.groupSize;
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    for (std::int64_t j = start; j < start + row.groupSize; j += 32) {
      const auto bytes = [&](int offset) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + j + offset))));
      };
      a0 = _mm256_fmadd_ps(bytes(0), _mm256_loadu_ps(x + j), a0);
      a1 = _mm256_fmadd_ps(bytes(8), _mm256_loadu_ps(x + j + 8), a1);
      a2 = _mm256_fmadd_ps(bytes(16), _mm256_loadu_ps(x + j + 16), a2);
      a3 = _mm256_fmadd_ps(bytes(24), _mm256_loadu_ps(x + j + 24), a3);
    }
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    total = _mm256_fmadd_ps(_mm256_set1_ps(loadScale(row.scales, g, row.scaleFormat)), sum, total);
  }
  return horizontalSum(_mm256_add_ps(total, biasProducts(row, groupSums)));
}

void dotQuantized(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  if (first.bits != 4) {
    // 8-bit rows read the input as it is.
    const auto* x = static_cast<const float*>(prepared);
    for (int i = 0; i < count; ++i) out[i] = dotRow8Bit(rowAfter(first, i), x, groupSums);
    return;
  }
  dotProducts4Bit<BytePairProducts, OneBlockLanes>(first, count, prepared, groupSums, out);
}

// The 4-bit products with AVX-VNNI's.
void dotQuantizedVnni(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  if (first.bits != 4) return dotQuantized(first, count, prepared, groupSums, out);
  avxVnniDotProducts()(first, count, prepared, groupSums, out);
}

// Ranges that start on a multiple of 32 within 4- or 8-bit rows take the
// vector path; anything else the portable one.
void dequantize(const QuantizedRow& row, std::int64_t begin, std::int64_t count, float* out) {
  if ((row.bits != 4 && row.bits != 8) || begin % 32 != 0 || row.groupSize % 32 != 0) {
    return dequantizeRowPortable(row, begin, count, out);
  }
  std::int64_t j = begin;
  const std::int64_t end = begin + count;
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (; j + 32 <= end; j += 32) {
    const std::int64_t group = j / row.groupSize;
    const __m256 scale = _mm256_set1_ps(loadScale(row.scales, group, row.scaleFormat));
    const __m256 bias = _mm256_set1_ps(loadScale(row.biases, group, row.scaleFormat));
    __m128i low, high;  // codes j…j+15 and j+16…j+31 as bytes
    if (row.bits == 4) {
      const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.codes + j / 2));
      const __m128i even = _mm_and_si128(packed, nibble);
      const __m128i odd = _mm_and_si128(_mm_srli_epi16(packed, 4), nibble);
      low = _mm_unpacklo_epi8(even, odd);
      high = _mm_unpackhi_epi8(even, odd);
    } else {
      low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.codes + j));
      high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.codes + j + 16));
    }
    float* target = out + (j - begin);
    const auto store = [&](__m128i bytes, float* at) {
      _mm256_storeu_ps(at, _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), scale, bias));
    };
    store(low, target);
    store(_mm_srli_si128(low, 8), target + 8);
    store(high, target + 16);
    store(_mm_srli_si128(high, 8), target + 24);
  }
  if (j < end) dequantizeRowPortable(row, j, end - j, out + (j - begin));
}

// Each half of the tile takes eight rows: a gather brings the same word of
// codes (eight columns) from each, and nibble s of every lane is column s
// of the eight rows, which is one row of the tile. The products are those of
// dequantize, so the tile holds the same floats.
void expandTile(const QuantizedRow& first, std::int64_t begin, std::int64_t count, float* tile) {
  const __m256i nibble = _mm256_set1_epi32(0x0F);
  const std::int64_t groups = first.cols / first.groupSize;
  for (int half = 0; half < 2; ++half) {
    const QuantizedRow rows = rowAfter(first, 8 * half);
    const auto rowBytes = static_cast<int>(rows.cols / 2);
    const __m256i offsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(rowBytes));
    for (std::int64_t block = begin; block < begin + count; block += 64) {
      const std::int64_t group = block / rows.groupSize;
      alignas(32) float scales[8], biases[8];
      for (int r = 0; r < 8; ++r) {
        scales[r] = loadScale(rows.scales, r * groups + group, rows.scaleFormat);
        biases[r] = loadScale(rows.biases, r * groups + group, rows.scaleFormat);
      }
      const __m256 scale = _mm256_load_ps(scales), bias = _mm256_load_ps(biases);
      for (std::int64_t j = block; j < block + 64; j += 8) {
        const __m256i words =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(rows.codes + j / 2), offsets, 1);
        float* out = tile + (j - begin) * kTileCols + 8 * half;
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
          const __m256 code = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(words, 4 * s), nibble));
          _mm256_storeu_ps(out + s * kTileCols, _mm256_fmadd_ps(code, scale, bias));
        }
      }
    }
  }
}

// out[0..dim) = Σ_i weights[i]·row i over one tile of rows, added to out
// when `accumulate`. The output is built in blocks of 64 floats held in
// eight accumulators across the tile's rows, so each row costs loads and
// FMAs but no stores.
void weightedTile(const float* rows, std::int64_t stride, const float* weights, std::int64_t count,
                  std::int64_t dim, float* out, bool accumulate) {
  const auto start = [&](std::int64_t d) { return accumulate ? _mm256_loadu_ps(out + d) : _mm256_setzero_ps(); };
  std::int64_t d = 0;
  for (; d + 64 <= dim; d += 64) {
    __m256 acc[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) acc[j] = start(d + 8 * j);
    for (std::int64_t i = 0; i < count; ++i) {
      const __m256 w = _mm256_broadcast_ss(weights + i);
      const float* row = rows + i * stride + d;
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) acc[j] = _mm256_fmadd_ps(w, _mm256_loadu_ps(row + 8 * j), acc[j]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) _mm256_storeu_ps(out + d + 8 * j, acc[j]);
  }
  for (; d + 8 <= dim; d += 8) {
    __m256 acc = start(d);
    for (std::int64_t i = 0; i < count; ++i) {
      acc = _mm256_fmadd_ps(_mm256_broadcast_ss(weights + i), _mm256_loadu_ps(rows + i * stride + d), acc);
    }
    _mm256_storeu_ps(out + d, acc);
  }
  for (; d < dim; ++d) {
    float sum = accumulate ? out[d] : 0.0f;
    for (std::int64_t i = 0; i < count; ++i) sum += weights[i] * rows[i * stride + d];
    out[d] = sum;
  }
}

// Four sums of four doubles, so that the additions of consecutive vectors
// overlap.
double sumSquares(const float* x, std::int64_t n) {
  __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4 * k));
      sums[k] = _mm256_fmadd_pd(v, v, sums[k]);
    }
  }
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
    sums[0] = _mm256_fmadd_pd(v, v, sums[0]);
  }
  const __m256d total = _mm256_add_pd(_mm256_add_pd(sums[0], sums[1]), _mm256_add_pd(sums[2], sums[3]));
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(total), _mm256_extractf128_pd(total, 1));
  double sum = _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
  for (; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

void scale(const float* x, float factor, const float* weight, std::int64_t n, float* out, bool accumulate) {
  const __m256 by = _mm256_set1_ps(factor);
  // The eight results from i on, with `load` a plain or a masked load.
  const auto at = [&](std::int64_t i, auto load) {
    __m256 value = _mm256_mul_ps(load(x + i), by);
    if (weight != nullptr) value = _mm256_mul_ps(value, load(weight + i));
    return accumulate ? _mm256_add_ps(load(out + i), value) : value;
  };
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, at(i, [](const float* p) { return _mm256_loadu_ps(p); }));
  if (i < n) {
    // The last few through a masked load and store: a scalar loop in a
    // file compiled with FMA could fuse the multiplication and the addition.
    const __m256i mask =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_ps(out + i, mask, at(i, [mask](const float* p) { return _mm256_maskload_ps(p, mask); }));
  }
}

}  // namespace

const KernelTable* plainAvx2Kernels() {
  const foundation::FloatKernels* floats = foundation::avx2FloatKernels();
  if (floats == nullptr) return nullptr;
  static const KernelTable table{prepareInput,
                                 dotQuantized,
                                 dequantize,
                                 floats->dot,
                                 weightedRowsInTiles<weightedTile>,
                                 floats,
                                 expandTile,
                                 sumSquares,
                                 scale};
  return &table;
}

const KernelTable* avx2Kernels() {
  return withDotProducts<dotQuantizedVnni>(plainAvx2Kernels(), avxVnniDotProducts() != nullptr);
}

}  // namespace tovrin::lm::engine

#else

namespace tovrin::lm::engine {
const KernelTable* plainAvx2Kernels() { return nullptr; }
const KernelTable* avx2Kernels() { return nullptr; }
}  // namespace tovrin::lm::engine

#endif
