// Compiled with -mavx2 -mfma; reached only through avx2Kernels(), which
// checks the processor first.
#include "engine/Kernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include "engine/KernelSupport.h"

namespace tovrin::lm::engine {
namespace {

inline float horizontalSum(__m256 v) {
  __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
  return _mm_cvtss_f32(sum);
}

// Byte k of each dword of a vector of bytes, zero-extended to the dword.
__m256i byteOfEachWord(__m256i bytes, int k) {
  const char z = static_cast<char>(0x80);
  const auto c = [](int v) { return static_cast<char>(v); };
  const __m256i pick = _mm256_setr_epi8(c(k), z, z, z, c(4 + k), z, z, z, c(8 + k), z, z, z, c(12 + k), z, z, z,
                                        c(k), z, z, z, c(4 + k), z, z, z, c(8 + k), z, z, z, c(12 + k), z, z, z);
  return _mm256_shuffle_epi8(bytes, pick);
}

// Eight per-group values (scales or biases) from group g on as floats; lanes
// past the last of `groups` are zero.
__m256 loadGroupValues(const std::byte* base, std::int64_t g, std::int64_t groups, ScaleFormat format) {
  if (groups - g < 8) {
    alignas(32) float values[8] = {};
    for (std::int64_t i = g; i < groups; ++i) values[i - g] = loadScale(base, i, format);
    return _mm256_load_ps(values);
  }
  if (format == ScaleFormat::F32) return _mm256_loadu_ps(reinterpret_cast<const float*>(base) + g);
  const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 2 * g));
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
}

// Σ_g bias_g·groupSums[g], eight groups at a time, left in lanes.
__m256 biasProducts(const QuantizedRow& row, const float* groupSums) {
  const std::int64_t groups = row.cols / row.groupSize;
  __m256 total = _mm256_setzero_ps();
  for (std::int64_t g = 0; g < groups; g += 8) {
    total = _mm256_fmadd_ps(loadGroupValues(row.biases, g, groups, row.scaleFormat),
                            loadGroupValues(reinterpret_cast<const std::byte*>(groupSums), g, groups, ScaleFormat::F32),
                            total);
  }
  return total;
}

// interleaveForLanes with eight lanes, as an 8×8 transpose of each block of
// 64 floats in registers: decoding prepares an input for every product, on
// the calling thread while the others wait, and the element-by-element
// copy took 1–2% of a step.
void prepareInput(const float* x, std::int64_t cols, int bits, float* prepared) {
  if (bits != 4) return interleaveForLanes(x, cols, bits, 8, prepared);
  for (std::int64_t block = 0; block < cols; block += 64) {
    __m256 row[8], pair[8], quad[8];
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) row[l] = _mm256_loadu_ps(x + block + 8 * l);
#pragma GCC unroll 4
    for (int l = 0; l < 8; l += 2) {
      pair[l] = _mm256_unpacklo_ps(row[l], row[l + 1]);
      pair[l + 1] = _mm256_unpackhi_ps(row[l], row[l + 1]);
    }
#pragma GCC unroll 2
    for (int l = 0; l < 8; l += 4) {
      quad[l] = _mm256_shuffle_ps(pair[l], pair[l + 2], _MM_SHUFFLE(1, 0, 1, 0));
      quad[l + 1] = _mm256_shuffle_ps(pair[l], pair[l + 2], _MM_SHUFFLE(3, 2, 3, 2));
      quad[l + 2] = _mm256_shuffle_ps(pair[l + 1], pair[l + 3], _MM_SHUFFLE(1, 0, 1, 0));
      quad[l + 3] = _mm256_shuffle_ps(pair[l + 1], pair[l + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    float* out = prepared + block;
#pragma GCC unroll 4
    for (int s = 0; s < 4; ++s) {
      _mm256_storeu_ps(out + 8 * s, _mm256_permute2f128_ps(quad[s], quad[s + 4], 0x20));
      _mm256_storeu_ps(out + 8 * (s + 4), _mm256_permute2f128_ps(quad[s], quad[s + 4], 0x31));
    }
  }
}

// Row `first` and the Rows − 1 after it, of 4 bits, against one input, in
// blocks of 64 codes (one word of eight codes per lane). Two rows at a time
// share every load of the input and keep two streams of weights in flight;
// sixteen registers leave no room for more. A block's even nibbles as bytes,
// then its odd ones, are moved to dword lanes by shuffles, which run on a
// port the shifts, conversions and FMAs do not use. The rows' scales are
// loaded eight groups at a time and each group picks its own with a
// permute, and the biases meet the group sums in one pass of their own:
// scalar loads of both for every group cost a quarter of the kernel's time.
template <int Rows>
void dotRows4Bit(const QuantizedRow& first, const float* prepared, const float* groupSums, float* out) {
  const std::int64_t cols = first.cols;
  const std::int64_t groups = cols / first.groupSize;
  const std::int64_t blocksPerGroup = first.groupSize / 64;
  const __m256i nibbles = _mm256_set1_epi8(0x0F);
  QuantizedRow rows[Rows];
  __m256 total[Rows], scales[Rows];
#pragma GCC unroll 2
  for (int r = 0; r < Rows; ++r) {
    rows[r] = rowAfter(first, r);
    total[r] = scales[r] = _mm256_setzero_ps();
  }
  // The rows' codes are one stretch of memory, read as Rows streams; the
  // prefetches run through the same stretch whole rows further on, at least
  // kPrefetchDistance ahead, a line for every 64 bytes the streams advance.
  const std::int64_t stretch = Rows * cols / 2;
  const char* ahead = reinterpret_cast<const char*>(first.codes) + (kPrefetchDistance + stretch - 1) / stretch * stretch;
  __m256i lane = _mm256_setzero_si256();
  for (std::int64_t g = 0; g < groups; ++g) {
    if (g % 8 == 0) {
#pragma GCC unroll 2
      for (int r = 0; r < Rows; ++r) scales[r] = loadGroupValues(rows[r].scales, g, groups, rows[r].scaleFormat);
      lane = _mm256_setzero_si256();
    }
    __m256 even[Rows], odd[Rows];
#pragma GCC unroll 2
    for (int r = 0; r < Rows; ++r) even[r] = odd[r] = _mm256_setzero_ps();
    for (std::int64_t b = 0; b < blocksPerGroup; ++b) {
      const std::int64_t j = (g * blocksPerGroup + b) * 64;
      for (std::int64_t line = Rows * j / 2; line < Rows * (j + 64) / 2; line += 64) {
        _mm_prefetch(ahead + line, _MM_HINT_T1);
      }
      const float* x = prepared + j;
      __m256i low[Rows], high[Rows];
#pragma GCC unroll 2
      for (int r = 0; r < Rows; ++r) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r].codes + j / 2));
        low[r] = _mm256_and_si256(w, nibbles);
        high[r] = _mm256_and_si256(_mm256_srli_epi32(w, 4), nibbles);
      }
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        const __m256 x0 = _mm256_loadu_ps(x + 16 * k), x1 = _mm256_loadu_ps(x + 16 * k + 8);
#pragma GCC unroll 2
        for (int r = 0; r < Rows; ++r) {
          // Byte 3 of a dword is its top byte: a shift serves.
          const __m256i c0 = k == 3 ? _mm256_srli_epi32(low[r], 24) : byteOfEachWord(low[r], k);
          const __m256i c1 = k == 3 ? _mm256_srli_epi32(high[r], 24) : byteOfEachWord(high[r], k);
          even[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(c0), x0, even[r]);
          odd[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(c1), x1, odd[r]);
        }
      }
    }
#pragma GCC unroll 2
    for (int r = 0; r < Rows; ++r) {
      total[r] = _mm256_fmadd_ps(_mm256_add_ps(even[r], odd[r]), _mm256_permutevar8x32_ps(scales[r], lane), total[r]);
    }
    lane = _mm256_add_epi32(lane, _mm256_set1_epi32(1));
  }
#pragma GCC unroll 2
  for (int r = 0; r < Rows; ++r) out[r] = horizontalSum(_mm256_add_ps(total[r], biasProducts(rows[r], groupSums)));
}

float dotRow8Bit(const QuantizedRow& row, const float* prepared, const float* groupSums) {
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
      a0 = _mm256_fmadd_ps(bytes(0), _mm256_loadu_ps(prepared + j), a0);
      a1 = _mm256_fmadd_ps(bytes(8), _mm256_loadu_ps(prepared + j + 8), a1);
      a2 = _mm256_fmadd_ps(bytes(16), _mm256_loadu_ps(prepared + j + 16), a2);
      a3 = _mm256_fmadd_ps(bytes(24), _mm256_loadu_ps(prepared + j + 24), a3);
    }
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    total = _mm256_fmadd_ps(_mm256_set1_ps(loadScale(row.scales, g, row.scaleFormat)), sum, total);
  }
  return horizontalSum(_mm256_add_ps(total, biasProducts(row, groupSums)));
}

void dotQuantized(const QuantizedRow& first, int count, const float* prepared, const float* groupSums, float* out) {
  for (int i = 0; i < count;) {
    const QuantizedRow row = rowAfter(first, i);
    if (first.bits != 4) {
      out[i] = dotRow8Bit(row, prepared, groupSums);
      i += 1;
    } else if (count - i >= 2) {
      dotRows4Bit<2>(row, prepared, groupSums, out + i);
      i += 2;
    } else {
      dotRows4Bit<1>(row, prepared, groupSums, out + i);
      i += 1;
    }
  }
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

}  // namespace

const KernelTable* avx2Kernels() {
  const foundation::FloatKernels* floats = foundation::avx2FloatKernels();
  if (floats == nullptr) return nullptr;
  // The input layout is the portable one: eight lanes of 32-bit words.
  static const KernelTable table{prepareInput,
                                 dotQuantized,
                                 dequantize,
                                 floats->dot,
                                 weightedRowsInTiles<weightedTile>,
                                 floats,
                                 expandTile};
  return &table;
}

}  // namespace tovrin::lm::engine

#else

namespace tovrin::lm::engine {
const KernelTable* avx2Kernels() { return nullptr; }
}  // namespace tovrin::lm::engine

#endif
