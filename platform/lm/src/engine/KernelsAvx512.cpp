// Compiled with AVX-512 enabled; reached only through avx512Kernels(), which
// checks the processor first.
//
// The 4-bit dot product of decoding decides the speed of a decoding step. It
// takes the input as integers, like the AVX2 one (see DigitProducts.h), two
// blocks of 64 codes to a 512-bit vector: a 64-byte load brings a row's
// codes for both, and each byte product instruction does twice the AVX2
// one's work at the same rate. With AVX512-VNNI, where the processor has
// it, the products take vpdpbusd and vpdpwssd (KernelsAvx512Vnni.cpp), and
// give the same numbers. The input's digits, attention's weighted sum of
// value rows and the expansion of a prompt's weights are the AVX2 ones
// sixteen lanes wide, the float kernels are foundation's AVX-512 ones, and
// the rest of the table is the AVX2 one.
#include "engine/Kernels.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which its own uninitialised-value analysis then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include "engine/DigitProducts.h"
#include "engine/KernelSupport.h"

namespace tovrin::lm::engine {
namespace {

void prepareInput(const float* x, std::int64_t cols, std::int64_t begin, std::int64_t end, int bits,
                  void* prepared) {
  if (bits != 4) return interleaveForLanes(x, begin, end, bits, static_cast<float*>(prepared));
  prepareDigits<TwoBlockLanes>(x, cols, begin, end, prepared);
}

// 8-bit rows take the AVX2 table's products, which read the input as it is.
void dotQuantized(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  if (first.bits != 4) return avx2Kernels()->dotQuantized(first, count, prepared, groupSums, out);
  dotProducts4Bit<BytePairProducts, TwoBlockLanes>(first, count, prepared, groupSums, out);
}

// The 4-bit products with AVX512-VNNI's.
void dotQuantizedVnni(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  if (first.bits != 4) return dotQuantized(first, count, prepared, groupSums, out);
  avx512VnniDotProducts()(first, count, prepared, groupSums, out);
}

// One gather brings the same word of codes (eight columns) from each of the
// tile's sixteen rows; a shift brings nibble s of every lane to the bottom,
// and a permute, which reads only the low four bits of each lane's index,
// turns it into the float 0…15: column s of all sixteen rows, a row of the
// tile in one register, where the AVX2 kernel takes two gathers and two
// halves. The products are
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

const KernelTable* plainAvx512Kernels() {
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

const KernelTable* avx512Kernels() {
  return withDotProducts<dotQuantizedVnni>(plainAvx512Kernels(), avx512VnniDotProducts() != nullptr);
}

}  // namespace tovrin::lm::engine

#else

namespace tovrin::lm::engine {
const KernelTable* plainAvx512Kernels() { return nullptr; }
const KernelTable* avx512Kernels() { return nullptr; }
}  // namespace tovrin::lm::engine

#endif
