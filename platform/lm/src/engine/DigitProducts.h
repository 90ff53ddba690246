// The 4-bit dot products of the AVX2 and AVX-512 tables, shared by the files
// compiled for AVX2, AVX-VNNI, AVX-512 and AVX512-VNNI: the layout of their
// input, how it is formed, and the loop over a row's blocks, which takes how
// a block's products are formed and how wide the vectors are as parameters.
// Like KernelSupport.h, everything is in an unnamed namespace, so each file
// inlines its own copy for its own instruction set.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/Kernels.h"
#include "engine/KernelSupport.h"

namespace tovrin::lm::engine {

// out[i] for the count ≤ kDotRows 4-bit rows from `first`, with AVX-VNNI;
// null when this build or this processor lacks it. The same numbers as the
// AVX2 products, exactly: both form the same integers.
using DotProducts = void (*)(const QuantizedRow& first, int count, const void* prepared, const float* groupSums,
                             float* out);
DotProducts avxVnniDotProducts();
// The same for the AVX-512 table with AVX512-VNNI: the same numbers as its
// products without it.
DotProducts avx512VnniDotProducts();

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

// The first n < 8 words at p in the low lanes, the others zero. Built in
// registers: a vector load of values just stored one by one waits until the
// stores are done, and rows of a few groups, which end in such a tail every
// eight groups or sooner, took five times as long a block as longer ones.
[[gnu::always_inline]] inline __m128i loadFewWords(const std::byte* p, std::int64_t n) {
  const auto word = [p](int i) {
    std::uint16_t value;
    std::memcpy(&value, p + 2 * i, sizeof value);
    return value;
  };
  __m128i words = _mm_setzero_si128();
  switch (n) {
    case 7: words = _mm_insert_epi16(words, word(6), 6); [[fallthrough]];
    case 6: words = _mm_insert_epi16(words, word(5), 5); [[fallthrough]];
    case 5: words = _mm_insert_epi16(words, word(4), 4); [[fallthrough]];
    case 4: words = _mm_insert_epi16(words, word(3), 3); [[fallthrough]];
    case 3: words = _mm_insert_epi16(words, word(2), 2); [[fallthrough]];
    case 2: words = _mm_insert_epi16(words, word(1), 1); [[fallthrough]];
    case 1: words = _mm_insert_epi16(words, word(0), 0); [[fallthrough]];
    default: return words;
  }
}

// Eight per-group values (scales or biases) from group g on as floats; lanes
// past the last of `groups` are zero. Inlined into the dot products, where a
// call took a sixth of their time.
[[gnu::always_inline]] inline __m256 loadGroupValues(const std::byte* base, std::int64_t g, std::int64_t groups, ScaleFormat format) {
  const std::int64_t count = groups - g;
  if (format == ScaleFormat::F32) {
    const auto* values = reinterpret_cast<const float*>(base) + g;
    if (count >= 8) return _mm256_loadu_ps(values);
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_maskload_ps(values, inside);  // lanes outside read nothing
  }
  const __m128i bits = count >= 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 2 * g))
                                  : loadFewWords(base + 2 * g, count);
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
// need no conversion to float: vpmaddubsw (or VNNI's vpdpbusd) multiplies
// 32 codes, as unsigned bytes straight from a mask or a shift of the packed
// row, by 32 signed bytes and adds them in pairs (or fours). One byte would
// keep only 8 bits of the input, so each input is written in three signed
// digits of base 181,
//   x ≈ s·(a + b/181 + c/181²),  |a| ≤ 127, |b|, |c| ≤ 91,
// with s the largest magnitude of its block of 64 over 127. That keeps 23
// bits of the block's largest input, about what the float products keep, so
// decoding gives the numbers prompts give; a single 16-bit integer, 15 bits,
// moved a small model's logits by several thousandths. The three digits'
// products are weighted 181², 181 and 1 into 32-bit sums, which stay below
// 2³¹, and one conversion and one FMA per block bring them to float. How a
// block's products are formed is the Products parameter of the kernels
// below: with AVX2's byte and word products 20 instructions for 64 codes of
// a row (converting every code to float took 31), with VNNI's 15.
//
// A block of 64 codes is 32 bytes; the low nibbles are codes 0, 2, … 62 and
// the high ones codes 1, 3, … 63. So a block's prepared input is six
// vectors of 32 digits, each digit's even inputs and then its odd ones, in
// input order. A 512-bit vector holds the codes of two blocks, 2p and 2p +
// 1, so for AVX-512 the six vectors of the two blocks are interleaved, each
// of 2p's beside the same one of 2p + 1, and a vector's load brings both; a
// last block without a partner keeps its own six. The blocks' scales
// s/181² follow all the digits.
constexpr std::int64_t kBlock = 64;
constexpr int kBase = 181;
constexpr std::int64_t kBlockBytes = 6 * 32;

const float* inputScales(const void* prepared, std::int64_t cols) {
  return reinterpret_cast<const float*>(static_cast<const std::byte*>(prepared) + cols / kBlock * kBlockBytes);
}

// Eight vectors of 32-bit integers u[k] to bytes, at out[0] and out[stride]:
// packs take u[0..3] to the first vector, lane by lane (bytes 4k…4k + 3 are
// u[k][0..3], bytes 16 + 4k… are u[k][4..7]), and u[4..7] to the second.
inline void storeDigits(const __m256i (&u)[8], __m256i* out, int stride) {
  const __m256i low = _mm256_packs_epi16(_mm256_packs_epi32(u[0], u[1]), _mm256_packs_epi32(u[2], u[3]));
  const __m256i high = _mm256_packs_epi16(_mm256_packs_epi32(u[4], u[5]), _mm256_packs_epi32(u[6], u[7]));
  _mm256_storeu_si256(out, low);
  _mm256_storeu_si256(out + stride, high);
}

// The six digit vectors of the block x[0..64), at out[0], out[stride], …
// out[5·stride]; returns the block's scale.
inline float blockDigits(const float* x, __m256i* out, int stride) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 base = _mm256_set1_ps(static_cast<float>(kBase));
  // storeDigits puts lane l of u[k] (k < 4) at byte 4k + l, or 16 + 4k + l
  // − 4 for l ≥ 4; the even inputs of x[8k…8k + 7] must land at bytes
  // 4k…4k + 3 and those of x[32 + 8k…] at 16 + 4k…. A shuffle pairs the
  // evens of both and a permute orders their halves; the odds likewise make
  // u[4..7].
  __m256 v[8], u[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) v[k] = _mm256_loadu_ps(x + 8 * k);
  // The largest magnitude, which every digit waits for, as a tree of maxima
  // straight from the loads: a chain of eight behind the shuffles cost a
  // tenth of the block's time.
  __m256 pairs[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    pairs[k] = _mm256_max_ps(_mm256_and_ps(v[k], magnitude), _mm256_and_ps(v[k + 4], magnitude));
  }
  const __m256 largest = _mm256_max_ps(_mm256_max_ps(pairs[0], pairs[1]), _mm256_max_ps(pairs[2], pairs[3]));
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const auto order = [](__m256 pair) {
      return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(pair), _MM_SHUFFLE(3, 1, 2, 0)));
    };
    u[k] = order(_mm256_shuffle_ps(v[k], v[k + 4], _MM_SHUFFLE(2, 0, 2, 0)));
    u[k + 4] = order(_mm256_shuffle_ps(v[k], v[k + 4], _MM_SHUFFLE(3, 1, 3, 1)));
  }
  __m128 top = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
  top = _mm_max_ps(top, _mm_movehl_ps(top, top));
  top = _mm_max_ss(top, _mm_movehdup_ps(top));
  const float peak = _mm_cvtss_f32(top);
  // Below the smallest normal float 127/peak could overflow; such a block
  // counts as zero, which moves a product by less than 64·FLT_MIN·max|w|.
  const __m256 toDigits = _mm256_set1_ps(peak >= FLT_MIN ? 127.0f / peak : 0.0f);
  // Each digit is the rest of the one before it times the base, rounded to
  // nearest; the rests lie within ±½, so b and c within ±91.
  __m256i a[8], b[8], c[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m256 t = _mm256_mul_ps(u[k], toDigits);
    a[k] = _mm256_cvtps_epi32(t);
    const __m256 rest = _mm256_mul_ps(_mm256_sub_ps(t, _mm256_cvtepi32_ps(a[k])), base);
    b[k] = _mm256_cvtps_epi32(rest);
    c[k] = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_sub_ps(rest, _mm256_cvtepi32_ps(b[k])), base));
  }
  storeDigits(a, out, stride);
  storeDigits(b, out + 2 * stride, stride);
  storeDigits(c, out + 4 * stride, stride);
  return peak / (127.0f * kBase * kBase);
}

#if defined(__AVX512F__) && defined(__AVX512BW__)
// blockDigits in 512-bit vectors, with the same digits and scale: the
// block's 64 inputs fill four vectors, and two permutes of pairs of them
// give the even and the odd inputs of each half. That takes half the
// instructions of eight 256-bit vectors, and a third less time for an input
// in the cache.
inline float blockDigitsWide(const float* x, __m256i* out, int stride) {
  const __m512 base = _mm512_set1_ps(static_cast<float>(kBase));
  __m512 v[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) v[k] = _mm512_loadu_ps(x + 16 * k);
  const float peak = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_max_ps(_mm512_abs_ps(v[0]), _mm512_abs_ps(v[1])),
                                                        _mm512_max_ps(_mm512_abs_ps(v[2]), _mm512_abs_ps(v[3]))));
  const __m512 toDigits = _mm512_set1_ps(peak >= FLT_MIN ? 127.0f / peak : 0.0f);
  // u: the even inputs of x[0..32) and of x[32..64), then the odd ones.
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
  const __m512 u[4] = {_mm512_permutex2var_ps(v[0], evens, v[1]), _mm512_permutex2var_ps(v[2], evens, v[3]),
                       _mm512_permutex2var_ps(v[0], odds, v[1]), _mm512_permutex2var_ps(v[2], odds, v[3])};
  __m512i a[4], b[4], c[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m512 t = _mm512_mul_ps(u[k], toDigits);
    a[k] = _mm512_cvtps_epi32(t);
    const __m512 rest = _mm512_mul_ps(_mm512_sub_ps(t, _mm512_cvtepi32_ps(a[k])), base);
    b[k] = _mm512_cvtps_epi32(rest);
    c[k] = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_sub_ps(rest, _mm512_cvtepi32_ps(b[k])), base));
  }
  // The packs leave the bytes of u[0..3][4l…4l + 3] as the four 32-bit
  // words of 128-bit lane l; a permute gathers each u's words, the even
  // digit vector first.
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const auto store = [&](const __m512i(&d)[4], __m256i* to) {
    const __m512i bytes = _mm512_permutexvar_epi32(
        order, _mm512_packs_epi16(_mm512_packs_epi32(d[0], d[1]), _mm512_packs_epi32(d[2], d[3])));
    _mm256_storeu_si256(to, _mm512_castsi512_si256(bytes));
    _mm256_storeu_si256(to + stride, _mm512_extracti64x4_epi64(bytes, 1));
  };
  store(a, out);
  store(b, out + 2 * stride);
  store(c, out + 4 * stride);
  return peak / (127.0f * kBase * kBase);
}
#endif

// The part of the prepared input (see above) for the vectors of Lanes
// (below) that x[begin, end) gives, each block's digits from Lanes::digits.
template <typename Lanes>
void prepareDigits(const float* x, std::int64_t cols, std::int64_t begin, std::int64_t end, void* prepared) {
  auto* digits = static_cast<__m256i*>(prepared);
  auto* scales = const_cast<float*>(inputScales(prepared, cols));
  const std::int64_t blocks = cols / kBlock;
  for (std::int64_t b = begin / kBlock; b < end / kBlock; ++b) {
    const std::int64_t first = b - b % Lanes::kBlocks;  // of the blocks sharing b's vectors
    const bool shared = first + Lanes::kBlocks <= blocks;
    const auto stride = shared ? Lanes::kBlocks : 1;
    __m256i* out = digits + first * (kBlockBytes / 32) + (shared ? b - first : 0);
    scales[b] = Lanes::digits(x + b * kBlock, out, stride);
  }
}

// The integer operations of the products, for each vector width the file
// including this one is compiled for.
template <typename V>
V splat16(short value);
template <typename V>
V splat32(int value);

template <>
inline __m256i splat16<__m256i>(short value) { return _mm256_set1_epi16(value); }
template <>
inline __m256i splat32<__m256i>(int value) { return _mm256_set1_epi32(value); }
inline __m256i maddubs(__m256i a, __m256i b) { return _mm256_maddubs_epi16(a, b); }
inline __m256i madd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
inline __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
#if defined(__AVXVNNI__)
inline __m256i dpbusd(__m256i sums, __m256i a, __m256i b) { return _mm256_dpbusd_avx_epi32(sums, a, b); }
inline __m256i dpwssd(__m256i sums, __m256i a, __m256i b) { return _mm256_dpwssd_avx_epi32(sums, a, b); }
// The low 16 bits of each lane of low, and above them those of high.
inline __m256i pairWords(__m256i low, __m256i high) {
  return _mm256_blend_epi16(low, _mm256_slli_epi32(high, 16), 0xAA);
}
#endif

#if defined(__AVX512F__) && defined(__AVX512BW__)
template <>
inline __m512i splat16<__m512i>(short value) { return _mm512_set1_epi16(value); }
template <>
inline __m512i splat32<__m512i>(int value) { return _mm512_set1_epi32(value); }
inline __m512i maddubs(__m512i a, __m512i b) { return _mm512_maddubs_epi16(a, b); }
inline __m512i madd(__m512i a, __m512i b) { return _mm512_madd_epi16(a, b); }
inline __m512i add16(__m512i a, __m512i b) { return _mm512_add_epi16(a, b); }
inline __m512i add32(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
#endif
#if defined(__AVX512VNNI__)
inline __m512i dpbusd(__m512i sums, __m512i a, __m512i b) { return _mm512_dpbusd_epi32(sums, a, b); }
inline __m512i dpwssd(__m512i sums, __m512i a, __m512i b) { return _mm512_dpwssd_epi32(sums, a, b); }
inline __m512i pairWords(__m512i low, __m512i high) {
  return _mm512_mask_blend_epi16(0xAAAAAAAAu, low, _mm512_slli_epi32(high, 16));
}
#endif

// A block's products (or two blocks', 512 bits wide) from its even and odd
// codes and digit(v), the block's digit vector v.
//
// Without VNNI: vpmaddubsw multiplies the codes by a digit's bytes and adds
// them in pairs, which for codes ≤ 15 and digits ≤ 127 stay far inside 16
// bits, and so do two of them added; vpmaddwd weights each digit's sums into
// 32 bits.
struct BytePairProducts {
  template <typename V, typename Digit>
  [[gnu::always_inline]] static V block(V even, V odd, Digit digit) {
    const auto weighted = [&](int k, int weight) {
      const V pairs = add16(maddubs(even, digit(2 * k)), maddubs(odd, digit(2 * k + 1)));
      return madd(pairs, splat16<V>(static_cast<short>(weight)));
    };
    return add32(add32(weighted(0, kBase * kBase), weighted(1, kBase)), weighted(2, 1));
  }
};

// With VNNI: vpdpbusd adds the products of the codes and a digit's bytes
// four at a time into 32 bits, two instructions a digit for the even and the
// odd codes. A lane's sum of eight products of codes ≤ 15 and digits ≤ 127
// fits in a signed 16-bit word, so the first two digits' sums share a lane,
// one in each half, and one vpdpwssd weights them by 181² and 181 and adds
// them to the third's. A vpdpwssd for each of the two sums, in place of the
// shift and blend that pair them, left the AVX2 kernel a sixth slower.
struct VnniProducts {
  template <typename V, typename Digit>
  [[gnu::always_inline]] static V block(V even, V odd, Digit digit) {
    const auto sums = [&](int k) { return dpbusd(dpbusd(V{}, even, digit(2 * k)), odd, digit(2 * k + 1)); };
    return dpwssd(sums(2), pairWords(sums(0), sums(1)), splat32<V>(kBase << 16 | kBase * kBase));
  }
};

// Vectors of one block, for AVX2: a block's factor is one float, broadcast.
struct OneBlockLanes {
  using Floats = __m256;
  static constexpr int kBlocks = 1;        // blocks per vector
  static constexpr int kFactorFloats = 1;  // floats of the factor table per vector

  static __m256 zero() { return _mm256_setzero_ps(); }
  // A block's digits, as blockDigits writes them.
  static float digits(const float* x, __m256i* out, int stride) { return blockDigits(x, out, stride); }
  // The codes or digit vector v of one vector's blocks (Lone: a last block
  // alone in its vector, which one-block vectors never have).
  template <bool Lone>
  [[gnu::always_inline]] static __m256i codes(const std::byte* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  template <bool Lone>
  [[gnu::always_inline]] static __m256i digit(const std::byte* d, int v) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d) + v);
  }
  [[gnu::always_inline]] static __m256i low(__m256i w) { return _mm256_and_si256(w, _mm256_set1_epi8(0x0F)); }
  [[gnu::always_inline]] static __m256i high(__m256i w) { return low(_mm256_srli_epi16(w, 4)); }
  // table[k] = the factor of block b0 + k, for the blocks of the eight
  // groups whose scales are `scales`: lane k of chunk c is block 8c + k, of
  // group (8c + k) / BlocksPerGroup.
  template <int BlocksPerGroup>
  [[gnu::always_inline]] static void factors(__m256 scales, const std::byte* blockScales, std::int64_t b0,
                                             std::int64_t blocks, float* table) {
#pragma GCC unroll 2
    for (int c = 0; c < BlocksPerGroup; ++c) {
      const auto groupOf = [c](int k) { return (8 * c + k) / BlocksPerGroup; };
      const __m256i group = _mm256_setr_epi32(groupOf(0), groupOf(1), groupOf(2), groupOf(3), groupOf(4), groupOf(5),
                                              groupOf(6), groupOf(7));
      const __m256 inputs = loadGroupValues(blockScales, b0 + 8 * c, blocks, ScaleFormat::F32);
      _mm256_store_ps(table + 8 * c, _mm256_mul_ps(_mm256_permutevar8x32_ps(scales, group), inputs));
    }
  }
  [[gnu::always_inline]] static __m256 accumulate(__m256 total, __m256i products, const float* factor) {
    return _mm256_fmadd_ps(_mm256_cvtepi32_ps(products), _mm256_broadcast_ss(factor), total);
  }
  [[gnu::always_inline]] static __m256 addBiases(const QuantizedRow& row, const float* groupSums, std::int64_t g,
                                                 std::int64_t groups, __m256 total) {
    return addBiasProducts(row, groupSums, g, groups, total);
  }
  static float sum(__m256 total) { return horizontalSum(total); }
};

#if defined(__AVX512F__) && defined(__AVX512BW__)
// Vectors of two blocks, for AVX-512: lanes 0–7 hold the first block's
// sums and 8–15 the second's, so the factor table holds, for each vector,
// sixteen floats, the first block's factor eight times and the second's.
struct TwoBlockLanes {
  using Floats = __m512;
  static constexpr int kBlocks = 2;
  static constexpr int kFactorFloats = 16;

  static __m512 zero() { return _mm512_setzero_ps(); }
  // A block's digits, as blockDigits writes them.
  static float digits(const float* x, __m256i* out, int stride) { return blockDigitsWide(x, out, stride); }
  // A lone last block's codes and digits fill the low halves; the high ones
  // are zero codes, whose products are zero.
  template <bool Lone>
  [[gnu::always_inline]] static __m512i codes(const std::byte* p) {
    if constexpr (Lone) return _mm512_maskz_loadu_epi8(0xFFFFFFFFull, p);
    return _mm512_loadu_si512(p);
  }
  template <bool Lone>
  [[gnu::always_inline]] static __m512i digit(const std::byte* d, int v) {
    if constexpr (Lone) return _mm512_maskz_loadu_epi8(0xFFFFFFFFull, d + 32 * v);
    return _mm512_loadu_si512(d + 64 * v);
  }
  [[gnu::always_inline]] static __m512i low(__m512i w) { return _mm512_and_si512(w, _mm512_set1_epi8(0x0F)); }
  [[gnu::always_inline]] static __m512i high(__m512i w) { return low(_mm512_srli_epi16(w, 4)); }
  // Lane k of f is the factor of block b0 + k, of group k / BlocksPerGroup
  // (blocks past the last have none); a permute spreads each pair of lanes
  // over the sixteen floats of its vector.
  template <int BlocksPerGroup>
  [[gnu::always_inline]] static void factors(__m256 scales, const std::byte* blockScales, std::int64_t b0,
                                             std::int64_t blocks, float* table) {
    constexpr int kChunkBlocks = 8 * BlocksPerGroup;
    const auto groupOf = [](int k) { return k / BlocksPerGroup; };
    const __m512i group = _mm512_setr_epi32(groupOf(0), groupOf(1), groupOf(2), groupOf(3), groupOf(4), groupOf(5),
                                            groupOf(6), groupOf(7), groupOf(8), groupOf(9), groupOf(10), groupOf(11),
                                            groupOf(12), groupOf(13), groupOf(14), groupOf(15));
    const std::int64_t count = std::min<std::int64_t>(kChunkBlocks, blocks - b0);
    const auto mask = static_cast<__mmask16>((1u << count) - 1);
    const __m512 f = _mm512_mul_ps(_mm512_permutexvar_ps(group, _mm512_zextps256_ps512(scales)),
                                   _mm512_maskz_loadu_ps(mask, blockScales + 4 * b0));
    __m512i pair = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
#pragma GCC unroll 8
    for (int p = 0; p < kChunkBlocks / 2; ++p) {
      _mm512_store_ps(table + 16 * p, _mm512_permutexvar_ps(pair, f));
      pair = _mm512_add_epi32(pair, _mm512_set1_epi32(2));
    }
  }
  [[gnu::always_inline]] static __m512 accumulate(__m512 total, __m512i products, const float* factor) {
    return _mm512_fmadd_ps(_mm512_cvtepi32_ps(products), _mm512_load_ps(factor), total);
  }
  [[gnu::always_inline]] static __m512 addBiases(const QuantizedRow& row, const float* groupSums, std::int64_t g,
                                                 std::int64_t groups, __m512 total) {
    const __m256 biases = addBiasProducts(row, groupSums, g, groups, _mm256_setzero_ps());
    return _mm512_add_ps(total, _mm512_zextps256_ps512(biases));
  }
  static float sum(__m512 total) { return _mm512_reduce_add_ps(total); }
};
#endif

// Row `first` and the Rows − 1 after it, of 4 bits, against one input
// prepared as above, for groups of BlocksPerGroup blocks, in vectors of
// Lanes::kBlocks blocks. Several rows share the loads of the input and keep
// several streams of weights in flight. Every eight groups, each row's
// group scales are multiplied by the input's block scales into a small
// table, from which a vector reads its factors straight from memory: a
// vector's integers then take one FMA into the row's total, and the eight
// groups' scales need no registers, of which AVX2 has too few for the
// blocks' work. The biases of the same eight groups meet their group sums
// right there: scalar loads of scales and biases for every group cost a
// quarter of the kernel's time, and a pass of their own after the codes a
// tenth.
template <typename Products, typename Lanes, int Rows, int BlocksPerGroup>
[[gnu::always_inline]] inline void dotRows4Bit(const QuantizedRow& first, const void* prepared,
                                               const float* groupSums, float* out) {
  constexpr int kChunkBlocks = 8 * BlocksPerGroup;  // the blocks of eight groups
  constexpr int kTableFloats = kChunkBlocks / Lanes::kBlocks * Lanes::kFactorFloats;
  const std::int64_t cols = first.cols;
  const std::int64_t groups = cols / first.groupSize;
  const std::int64_t blocks = cols / kBlock;
  const auto* digits = static_cast<const std::byte*>(prepared);
  const auto* blockScales = reinterpret_cast<const std::byte*>(inputScales(prepared, cols));
  QuantizedRow rows[Rows];
  typename Lanes::Floats total[Rows];
  alignas(64) float factors[Rows][kTableFloats];
#pragma GCC unroll 4
  for (int r = 0; r < Rows; ++r) {
    rows[r] = rowAfter(first, r);
    total[r] = Lanes::zero();
  }
  // The rows' codes are one stretch of memory, read as Rows streams; the
  // prefetches run through the same stretch whole rows further on, at least
  // kPrefetchDistance ahead, a line for every 64 bytes the streams advance.
  const std::int64_t stretch = Rows * cols / 2;
  const char* ahead = reinterpret_cast<const char*>(first.codes) + (kPrefetchDistance + stretch - 1) / stretch * stretch;
  // The vector whose first block is b0 + i (a chunk's first block is the
  // first of a vector), or the lone last block there.
  const auto vector = [&](std::int64_t b0, std::int64_t i, auto lone) {
    constexpr bool Lone = decltype(lone)::value;
    const std::int64_t j = (b0 + i) * kBlock;
    for (std::int64_t line = Rows * j / 2; line < Rows * (j + Lanes::kBlocks * kBlock) / 2; line += 64) {
      _mm_prefetch(ahead + line, _MM_HINT_T1);
    }
    const std::byte* d = digits + (b0 + i) * kBlockBytes;
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
      const auto w = Lanes::template codes<Lone>(rows[r].codes + j / 2);
      const auto products = Products::block(Lanes::low(w), Lanes::high(w),
                                            [d](int v) { return Lanes::template digit<Lone>(d, v); });
      total[r] = Lanes::accumulate(total[r], products, factors[r] + i / Lanes::kBlocks * Lanes::kFactorFloats);
    }
  };
  for (std::int64_t g0 = 0; g0 < groups; g0 += 8) {
    const std::int64_t b0 = g0 * BlocksPerGroup;
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
      const __m256 scales = loadGroupValues(rows[r].scales, g0, groups, rows[r].scaleFormat);
      Lanes::template factors<BlocksPerGroup>(scales, blockScales, b0, blocks, factors[r]);
      total[r] = Lanes::addBiases(rows[r], groupSums, g0, groups, total[r]);
    }
    const std::int64_t span = std::min<std::int64_t>(kChunkBlocks, blocks - b0);
    std::int64_t i = 0;
    for (; i + Lanes::kBlocks <= span; i += Lanes::kBlocks) vector(b0, i, std::false_type{});
    if constexpr (Lanes::kBlocks > 1) {
      if (i < span) vector(b0, i, std::true_type{});
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < Rows; ++r) out[r] = Lanes::sum(total[r]);
}

// Rows four, two and one at a time, each inlined, so that what does not
// change from one set of rows to the next is set up once.
template <typename Products, typename Lanes, int BlocksPerGroup>
void dotRowSets4Bit(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  for (int i = 0; i < count;) {
    const QuantizedRow row = rowAfter(first, i);
    if (count - i >= 4) {
      dotRows4Bit<Products, Lanes, 4, BlocksPerGroup>(row, prepared, groupSums, out + i);
      i += 4;
    } else if (count - i >= 2) {
      dotRows4Bit<Products, Lanes, 2, BlocksPerGroup>(row, prepared, groupSums, out + i);
      i += 2;
    } else {
      dotRows4Bit<Products, Lanes, 1, BlocksPerGroup>(row, prepared, groupSums, out + i);
      i += 1;
    }
  }
}

// The products of `count` rows in groups of 64 or 128.
template <typename Products, typename Lanes>
void dotProducts4Bit(const QuantizedRow& first, int count, const void* prepared, const float* groupSums, float* out) {
  if (first.groupSize == 2 * kBlock) return dotRowSets4Bit<Products, Lanes, 2>(first, count, prepared, groupSums, out);
  dotRowSets4Bit<Products, Lanes, 1>(first, count, prepared, groupSums, out);
}

}  // namespace
}  // namespace tovrin::lm::engine

#endif
