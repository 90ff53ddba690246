// Compiled with AVX-512 enabled; reached only through avx512Kernels(), which
// checks the processor first.
//
// The 4-bit dot product of decoding decides the speed of a decoding step. A
// 64-byte load holds sixteen 32-bit words of eight codes each; a shift
// brings nibble s of every word to the bottom of its lane, and a permute,
// which reads only the low four bits of each lane's index, turns it into the
// float 0…15: three instructions per sixteen weights, so the input stays in
// floats (the AVX2 kernel takes it as integers). Rows go four at a time, so
// that each core keeps four streams of weights in flight. Attention's
// weighted sum of value rows and the expansion of a prompt's weights are the
// AVX2 ones sixteen lanes wide, the float kernels are foundation's AVX-512
// ones, and the rest of the table is the AVX2 one.
#include "engine/Kernels.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
#include <immintrin.h>

#include <algorithm>

#include "engine/KernelSupport.h"

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which its own uninitialised-value analysis then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace tovrin::lm::engine {
namespace {

// The scales or biases of groups g … g + 15 as floats; lanes past the last
// of `groups` are zero.
__m512 loadGroupValues(const std::byte* base, std::int64_t g, std::int64_t groups, ScaleFormat format) {
  const auto mask = static_cast<__mmask16>(groups - g >= 16 ? 0xFFFF : (1u << (groups - g)) - 1);
  if (format == ScaleFormat::F32) return _mm512_maskz_loadu_ps(mask, base + 4 * g);
  const __m256i bits = _mm256_maskz_loadu_epi16(mask, base + 2 * g);
  return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16));
}

// total + Σ bias_g·groupSums[g] over the sixteen groups from g on, in lanes.
inline __m512 addBiasProducts(const QuantizedRow& row, const float* groupSums, std::int64_t g, std::int64_t groups,
                              __m512 total) {
  const auto mask = static_cast<__mmask16>(groups - g >= 16 ? 0xFFFF : (1u << (groups - g)) - 1);
  return _mm512_fmadd_ps(loadGroupValues(row.biases, g, groups, row.scaleFormat),
                         _mm512_maskz_loadu_ps(mask, groupSums + g), total);
}

// Row `first` and the Rows − 1 after it against one input, in blocks of 128
// codes: lanes 0–7 of a block's words hold its first 64 codes and lanes 8–15
// the next 64. The input layout is interleaveForLanes with sixteen lanes. A
// last block of 64 codes fills lanes 0–7; the upper lanes read code 0
// against a zero input.
template <int Rows>
void dotRows(const QuantizedRow& first, const float* prepared, const float* groupSums, float* out) {
  const __m512 values = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const std::int64_t cols = first.cols;
  const std::int64_t groups = cols / first.groupSize;
  QuantizedRow rows[Rows];
  __m512 total[Rows];
#pragma GCC unroll 4
  for (int r = 0; r < Rows; ++r) {
    rows[r] = rowAfter(first, r);
    total[r] = _mm512_setzero_ps();
  }
  // The rows' group scales are loaded sixteen groups at a time, and each
  // block's lanes pick theirs with a permute: fetching two scales per block
  // and row one by one cost a quarter of the kernel's time. The biases of
  // the same groups meet their group sums as the scales are loaded, where a
  // pass of their own after the codes cost a tenth. `index` holds
  // each lane's group within the sixteen; a block moves it on by 128 codes.
  const int shift = first.groupSize == 64 ? 6 : 7;  // groups of 64 or 128 codes
  const std::int64_t codesPerLoad = std::int64_t{16} << shift;
  const __m512i firstIndex = _mm512_maskz_set1_epi32(0xFF00, 64 >> shift);
  const __m512i step = _mm512_set1_epi32(128 >> shift);
  __m512 scales[Rows];
  __m512i index = firstIndex;
  // The rows' codes are one stretch of memory, read as Rows streams. The
  // prefetches run through the same stretch whole rows further on, at least
  // kPrefetchDistance ahead, a line per row and block as the streams advance.
  const std::int64_t stretch = Rows * cols / 2;
  const char* ahead = reinterpret_cast<const char*>(first.codes) +
                      (kPrefetchDistance + stretch - 1) / stretch * stretch;
  const auto loadScales = [&](std::int64_t j) {
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
      scales[r] = loadGroupValues(rows[r].scales, j >> shift, groups, rows[r].scaleFormat);
      total[r] = addBiasProducts(rows[r], groupSums, j >> shift, groups, total[r]);
    }
    index = firstIndex;
  };
  // Σ over the eight nibbles s of every word lane of code(s)·input(s), in two
  // chains per row so that consecutive FMAs do not wait on each other.
  const auto block = [&](const __m512i* words, auto input) {
    __m512 even[Rows], odd[Rows];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) even[r] = odd[r] = _mm512_setzero_ps();
#pragma GCC unroll 4
    for (int s = 0; s < 8; s += 2) {
      const __m512 x0 = input(s), x1 = input(s + 1);
#pragma GCC unroll 4
      for (int r = 0; r < Rows; ++r) {
        const __m512 code0 = _mm512_permutexvar_ps(_mm512_srli_epi32(words[r], 4 * s), values);
        const __m512 code1 = _mm512_permutexvar_ps(_mm512_srli_epi32(words[r], 4 * s + 4), values);
        even[r] = _mm512_fmadd_ps(code0, x0, even[r]);
        odd[r] = _mm512_fmadd_ps(code1, x1, odd[r]);
      }
    }
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
      total[r] = _mm512_fmadd_ps(_mm512_add_ps(even[r], odd[r]), _mm512_permutexvar_ps(index, scales[r]), total[r]);
    }
    index = _mm512_add_epi32(index, step);
  };
  const std::int64_t whole = cols / 128 * 128;
  std::int64_t j = 0;
  while (j < whole) {
    loadScales(j);
    for (const std::int64_t end = std::min(whole, j + codesPerLoad); j < end; j += 128) {
      __m512i words[Rows];
#pragma GCC unroll 4
      for (int r = 0; r < Rows; ++r) {
        words[r] = _mm512_loadu_si512(rows[r].codes + j / 2);
        _mm_prefetch(ahead + Rows * (j / 2) + 64 * r, _MM_HINT_T1);
      }
      const float* x = prepared + j;
      block(words, [x](int s) { return _mm512_loadu_ps(x + 16 * s); });
    }
  }
  if (j < cols) {
    if (j % codesPerLoad == 0) loadScales(j);
    __m512i words[Rows];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
      words[r] = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r].codes + j / 2)));
    }
    const float* x = prepared + j;
    block(words, [x](int s) { return _mm512_maskz_loadu_ps(0x00FF, x + 8 * s); });
  }
  for (int r = 0; r < Rows; ++r) out[r] = _mm512_reduce_add_ps(total[r]);
}

void dotQuantized(const QuantizedRow& first, int count, const void* input, const float* groupSums, float* out) {
  if (first.bits != 4) return avx2Kernels()->dotQuantized(first, count, input, groupSums, out);
  const auto* prepared = static_cast<const float*>(input);
  switch (count) {
    case 1: return dotRows<1>(first, prepared, groupSums, out);
    case 2: return dotRows<2>(first, prepared, groupSums, out);
    case 3: return dotRows<3>(first, prepared, groupSums, out);
    default: return dotRows<4>(first, prepared, groupSums, out);
  }
}

// interleaveForLanes with sixteen lanes, a gather per nibble position for
// whole blocks: decoding prepares an input for every product, on the calling
// thread while the others wait.
void prepareInput(const float* x, std::int64_t cols, int bits, void* output) {
  auto* prepared = static_cast<float*>(output);
  const std::int64_t whole = bits == 4 ? cols / 128 * 128 : 0;
  const __m512i lanes = _mm512_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120);
  for (std::int64_t block = 0; block < whole; block += 128) {
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s) {
      const __m512 gathered = _mm512_i32gather_ps(_mm512_add_epi32(lanes, _mm512_set1_epi32(s)), x + block, 4);
      _mm512_storeu_ps(prepared + block + 16 * s, gathered);
    }
  }
  interleaveForLanes(x + whole, cols - whole, bits, 16, prepared + whole);
}

// One gather brings the same word of codes (eight columns) from each of the
// tile's sixteen rows, and nibble s of every lane, through the permute of
// dotRows, is column s of all of them: a row of the tile in one register,
// where the AVX2 kernel takes two gathers and two halves. The products are
// those of dequantize, so the tile holds the same floats.
void expandTile(const QuantizedRow& first, std::int64_t begin, std::int64_t count, float* tile) {
  const __m512 values = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const std::int64_t groups = first.cols / first.groupSize;
  const __m512i offsets = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(static_cast<int>(first.cols / 2)));
  for (std::int64_t block = begin; block < begin + count; block += 64) {
    const std::int64_t group = block / first.groupSize;
    alignas(64) float scales[kTileCols], biases[kTileCols];
    for (int r = 0; r < kTileCols; ++r) {
      scales[r] = loadScale(first.scales, r * groups + group, first.scaleFormat);
      biases[r] = loadScale(first.biases, r * groups + group, first.scaleFormat);
    }
    const __m512 scale = _mm512_load_ps(scales), bias = _mm512_load_ps(biases);
    for (std::int64_t j = block; j < block + 64; j += 8) {
      const __m512i words = _mm512_i32gather_epi32(offsets, first.codes + j / 2, 1);
      float* out = tile + (j - begin) * kTileCols;
#pragma GCC unroll 8
      for (int s = 0; s < 8; ++s) {
        const __m512 code = _mm512_permutexvar_ps(_mm512_srli_epi32(words, 4 * s), values);
        _mm512_storeu_ps(out + s * kTileCols, _mm512_fmadd_ps(code, scale, bias));
      }
    }
  }
}

// out[0..dim) = Σ_i weights[i]·row i over one tile of rows, added to out
// when `accumulate`, in blocks of 128 floats held in eight accumulators
// across the tile's rows; a last block narrower than 128 goes sixteen
// floats at a time, with a mask at the end.
void weightedTile(const float* rows, std::int64_t stride, const float* weights, std::int64_t count,
                  std::int64_t dim, float* out, bool accumulate) {
  std::int64_t d = 0;
  for (; d + 128 <= dim; d += 128) {
    __m512 acc[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) acc[j] = accumulate ? _mm512_loadu_ps(out + d + 16 * j) : _mm512_setzero_ps();
    for (std::int64_t i = 0; i < count; ++i) {
      const __m512 w = _mm512_set1_ps(weights[i]);
      const float* row = rows + i * stride + d;
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) acc[j] = _mm512_fmadd_ps(w, _mm512_loadu_ps(row + 16 * j), acc[j]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) _mm512_storeu_ps(out + d + 16 * j, acc[j]);
  }
  for (; d < dim; d += 16) {
    const auto mask = static_cast<__mmask16>(dim - d >= 16 ? 0xFFFF : (1u << (dim - d)) - 1);
    __m512 acc = accumulate ? _mm512_maskz_loadu_ps(mask, out + d) : _mm512_setzero_ps();
    for (std::int64_t i = 0; i < count; ++i) {
      acc = _mm512_fmadd_ps(_mm512_set1_ps(weights[i]), _mm512_maskz_loadu_ps(mask, rows + i * stride + d), acc);
    }
    _mm512_mask_storeu_ps(out + d, mask, acc);
  }
}

}  // namespace

const KernelTable* avx512Kernels() {
  const KernelTable* narrower = avx2Kernels();
  const foundation::FloatKernels* floats = foundation::avx512FloatKernels();
  if (!foundation::processorHasAvx512() || narrower == nullptr || floats == nullptr) return nullptr;
  static const KernelTable table = [narrower, floats] {
    KernelTable wider = *narrower;
    wider.prepareInput = prepareInput;
    wider.dotQuantized = dotQuantized;
    wider.dot = floats->dot;
    wider.weightedRows = weightedRowsInTiles<weightedTile>;
    wider.floats = floats;
    wider.expandTile = expandTile;
    return wider;
  }();
  return &table;
}

}  // namespace tovrin::lm::engine

#else

namespace tovrin::lm::engine {
const KernelTable* avx512Kernels() { return nullptr; }
}  // namespace tovrin::lm::engine

#endif
