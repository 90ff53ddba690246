// The 4-bit dot products of the AVX2 table, shared by the file compiled for
// AVX2 and the one compiled for AVX-VNNI too: the layout of their input and
// the loop over a row's blocks, which takes how a block's products are
// formed as a parameter. Like KernelSupport.h, everything is in an unnamed
// namespace, so each file inlines its own copy for its own instruction set.
#pragma once

#include <cstdint>

#include "engine/Kernels.h"
#include "engine/KernelSupport.h"

namespace tovrin::lm::engine {

// out[i] for the count ≤ kDotRows 4-bit rows from `first`, with AVX-VNNI;
// null when this build or this processor lacks it. The same numbers as the
// AVX2 products, exactly: both form the same integers.
using DotProducts = void (*)(const QuantizedRow& first, int count, const void* prepared, const float* groupSums,
                             float* out);
DotProducts avxVnniDotProducts();

}  // namespace tovrin::lm::engine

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

// Eight per-group values (scales or biases) from group g on as floats; lanes
// past the last of `groups` are zero. Inlined into the dot products, where a
// call took a sixth of their time.
[[gnu::always_inline]] inline __m256 loadGroupValues(const std::byte* base, std::int64_t g, std::int64_t groups, ScaleFormat format) {
  if (groups - g < 8) {
    alignas(32) float values[8] = {};
    for (std::int64_t i = g; i < groups; ++i) values[i - g] = loadScale(base, i, format);
    return _mm256_load_ps(values);
  }
  if (format == ScaleFormat::F32) return _mm256_loadu_ps(reinterpret_cast<const float*>(base) + g);
  const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 2 * g));
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
}

// total + Σ bias_g·groupSums[g] over the eight groups from g on, in lanes.
[[gnu::always_inline]] inline __m256 addBiasProducts(const QuantizedRow& row, const float* groupSums, std::int64_t g,
                                                     std::int64_t groups, __m256 total) {
  return _mm256_fmadd_ps(loadGroupValues(row.biases, g, groups, row.scaleFormat),
                         loadGroupValues(reinterpret_cast<const std::byte*>(groupSums), g, groups, ScaleFormat::F32),
                         total);
}

// The 4-bit dot products take the input as integers, so that the codes
// need no conversion to float: vpmaddubsw (or AVX-VNNI's vpdpbusd)
// multiplies 32 codes, as unsigned bytes straight from a mask or a shift of
// the packed row, by 32 signed bytes and adds them in pairs (or fours). One
// byte would keep only 8 bits of the input, so each input is written in
// three signed digits of base 181,
//   x ≈ s·(a + b/181 + c/181²),  |a| ≤ 127, |b|, |c| ≤ 91,
// with s the largest magnitude of its block of 64 over 127. That keeps 23
// bits of the block's largest input, about what the float products keep, so
// decoding gives the numbers prompts give; a single 16-bit integer, 15 bits,
// moved a small model's logits by several thousandths. The three digits'
// products are weighted 181², 181 and 1 into 32-bit sums, which stay below
// 2³¹, and one conversion and one FMA per block bring them to float. How a
// block's products are formed is the Products parameter of the kernels
// below: with AVX2's byte and word products 20 instructions for 64 codes of
// a row (converting every code to float took 31), with AVX-VNNI's 14.
//
// A block of 64 codes is 32 bytes; the low nibbles are codes 0, 2, … 62 and
// the high ones codes 1, 3, … 63. So a block's prepared input is six
// vectors of 32 digits, each digit's even inputs and then its odd ones, in
// input order, and the blocks' scales s/181² follow all the digits.
constexpr std::int64_t kBlock = 64;
constexpr int kBase = 181;
constexpr std::int64_t kBlockBytes = 6 * 32;

const float* inputScales(const void* prepared, std::int64_t cols) {
  return reinterpret_cast<const float*>(static_cast<const std::byte*>(prepared) + cols / kBlock * kBlockBytes);
}

// Row `first` and the Rows − 1 after it, of 4 bits, against one input
// prepared as above, for groups of BlocksPerGroup blocks. Several rows share
// the loads of the input and keep several streams of weights in flight.
// Every eight groups, each row's group scales are multiplied by the input's
// block scales into a small table, from which a block broadcasts its factor
// straight from memory: a block's integers then take one FMA into the row's
// total, and the eight groups' scales need no registers, of which AVX2 has
// too few for the blocks' work. The biases of the same eight groups meet
// their group sums right there: scalar loads of scales and biases for every
// group cost a quarter of the kernel's time, and a pass of their own after
// the codes a tenth.
template <typename Products, int Rows, int BlocksPerGroup>
void dotRows4Bit(const QuantizedRow& first, const void* prepared, const float* groupSums, float* out) {
  constexpr int kChunkBlocks = 8 * BlocksPerGroup;  // the blocks of eight groups
  const std::int64_t cols = first.cols;
  const std::int64_t groups = cols / first.groupSize;
  const std::int64_t blocks = cols / kBlock;
  const auto* digits = static_cast<const __m256i*>(prepared);
  const auto* blockScales = reinterpret_cast<const std::byte*>(inputScales(prepared, cols));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  QuantizedRow rows[Rows];
  __m256 total[Rows];
  alignas(32) float factors[Rows][kChunkBlocks];
#pragma GCC unroll 4
  for (int r = 0; r < Rows; ++r) {
    rows[r] = rowAfter(first, r);
    total[r] = _mm256_setzero_ps();
  }
  // The rows' codes are one stretch of memory, read as Rows streams; the
  // prefetches run through the same stretch whole rows further on, at least
  // kPrefetchDistance ahead, a line for every 64 bytes the streams advance.
  const std::int64_t stretch = Rows * cols / 2;
  const char* ahead = reinterpret_cast<const char*>(first.codes) + (kPrefetchDistance + stretch - 1) / stretch * stretch;
  for (std::int64_t g0 = 0; g0 < groups; g0 += 8) {
    const std::int64_t b0 = g0 * BlocksPerGroup;
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
      const __m256 scales = loadGroupValues(rows[r].scales, g0, groups, rows[r].scaleFormat);
#pragma GCC unroll 2
      for (int c = 0; c < BlocksPerGroup; ++c) {
        // Lane k of chunk c is block 8c + k, of group (8c + k) / BlocksPerGroup.
        const auto groupOf = [c](int k) { return (8 * c + k) / BlocksPerGroup; };
        const __m256i group = _mm256_setr_epi32(groupOf(0), groupOf(1), groupOf(2), groupOf(3), groupOf(4), groupOf(5),
                                                groupOf(6), groupOf(7));
        const __m256 inputs = loadGroupValues(blockScales, b0 + 8 * c, blocks, ScaleFormat::F32);
        _mm256_store_ps(factors[r] + 8 * c, _mm256_mul_ps(_mm256_permutevar8x32_ps(scales, group), inputs));
      }
      total[r] = addBiasProducts(rows[r], groupSums, g0, groups, total[r]);
    }
    const std::int64_t span = std::min<std::int64_t>(kChunkBlocks, blocks - b0);
    for (std::int64_t i = 0; i < span; ++i) {
      const std::int64_t j = (b0 + i) * kBlock;
      for (std::int64_t line = Rows * j / 2; line < Rows * (j + kBlock) / 2; line += 64) {
        _mm_prefetch(ahead + line, _MM_HINT_T1);
      }
      const __m256i* d = digits + (b0 + i) * (kBlockBytes / 32);
#pragma GCC unroll 4
      for (int r = 0; r < Rows; ++r) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r].codes + j / 2));
        const __m256i even = _mm256_and_si256(w, nibble);
        const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(w, 4), nibble);
        const __m256i products = Products::block(even, odd, d);
        total[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(products), _mm256_broadcast_ss(&factors[r][i]), total[r]);
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < Rows; ++r) out[r] = horizontalSum(total[r]);
}

// Rows four, two and one at a time.
template <typename Products, int BlocksPerGroup>
void dotRowSets4Bit(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  for (int i = 0; i < count;) {
    const QuantizedRow row = rowAfter(first, i);
    if (count - i >= 4) {
      dotRows4Bit<Products, 4, BlocksPerGroup>(row, prepared, groupSums, out + i);
      i += 4;
    } else if (count - i >= 2) {
      dotRows4Bit<Products, 2, BlocksPerGroup>(row, prepared, groupSums, out + i);
      i += 2;
    } else {
      dotRows4Bit<Products, 1, BlocksPerGroup>(row, prepared, groupSums, out + i);
      i += 1;
    }
  }
}

// The products of `count` rows in groups of 64 or 128.
template <typename Products>
void dotProducts4Bit(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  if (first.groupSize == 2 * kBlock) return dotRowSets4Bit<Products, 2>(first, count, prepared, groupSums, out);
  dotRowSets4Bit<Products, 1>(first, count, prepared, groupSums, out);
}

}  // namespace
}  // namespace tovrin::lm::engine

#endif
