// The inner loops of inference, in one portable version and versions for
// x86-64 processors with AVX2 and FMA, and with AVX-512, chosen once at run
// time. Everything around them (blocking, threading, packing) is shared code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/FloatKernels.h"
#include "foundation/KernelChoice.h"

namespace tovrin::lm::engine {

// How the per-group scales and biases of a quantized matrix are stored.
enum class ScaleFormat { BF16, F32 };

// One row of an MLX affine-quantized matrix: `cols` codes of `bits` bits
// packed little-endian, and one (scale, bias) pair per group of `groupSize`.
struct QuantizedRow {
  const std::byte* codes;
  const std::byte* scales;
  const std::byte* biases;
  ScaleFormat scaleFormat;
  std::int64_t cols;
  int bits;
  int groupSize;
};

// Rows with 4 or 8 bits in groups of 64 or 128 take the fast dot products,
// which read the input in the order their table's prepareInput gives.
bool hasFastDot(int bits, int groupSize);

// Reorders x[begin, end) (of a length that is a multiple of 64, as begin
// and end are) for 4-bit dot products that hold one 32-bit word of codes
// (eight nibbles) in each of eight lanes: within each block of 64 elements,
// element 8·l + s moves to position 8·s + l, so that nibble s of every word
// meets its input in one vector. 8-bit rows use x as is.
void interleaveForLanes(const float* x, std::int64_t begin, std::int64_t end, int bits, float* prepared);

struct KernelTable {
  // The input of dotQuantized for rows of `bits` bits, from x (length cols,
  // a multiple of 64), in the table's own form, which fits in cols floats:
  // the part of it that x[begin, end) gives, for begin and end multiples of
  // 64. Each block of 64 is formed on its own, so threads that compute an
  // input a piece at a time can each form their pieces.
  void (*prepareInput)(const float* x, std::int64_t cols, std::int64_t begin, std::int64_t end, int bits,
                       void* prepared);
  // out[i] = Σ_j w_ij·x_j for the fast row `first` and the count − 1 rows
  // that follow it in its matrix (count ≤ kDotRows); `prepared` from
  // prepareInput, `groupSums` the sums of x over each group. Several rows at
  // once share the reads of the input and let a kernel read several streams
  // of weights at a time.
  void (*dotQuantized)(const QuantizedRow& first, int count, const void* prepared, const float* groupSums,
                       float* out);
  // w_j for j in [begin, begin + count) of any row.
  void (*dequantize)(const QuantizedRow& row, std::int64_t begin, std::int64_t count, float* out);
  // The float dot product: floats->dot.
  float (*dot)(const float* a, const float* b, std::int64_t n);
  // out[0..dim) = Σ_i weights[i]·rows[i·stride + 0..dim) for i < count
  // (attention's weighted sum of value rows).
  void (*weightedRows)(const float* rows, std::int64_t stride, const float* weights, std::int64_t count,
                       std::int64_t dim, float* out);
  // The float kernels of the same instruction set: the GEMM tile of a
  // prompt's products.
  const foundation::FloatKernels* floats;
  // tile[kk·kTileCols + c] = w_{c, begin + kk} for kk < count and the
  // kTileCols rows from `first` on, of 4-bit rows with fast dot products
  // (begin and count multiples of 64): the weights of a GEMM tile, expanded
  // to floats once for every token the tile meets.
  void (*expandTile)(const QuantizedRow& first, std::int64_t begin, std::int64_t count, float* tile);
  // Σ x_i² for i < n, in double (a norm's sum of squares). The products of
  // floats are exact in double, so the versions differ only in the order
  // of the additions.
  double (*sumSquares)(const float* x, std::int64_t n);
  // out[i] = (accumulate ? out[i] : 0) + (x[i]·factor)·weight[i] for i < n,
  // without weight[i] when weight is null; out may be x. Rounded as
  // written, step by step, in every version: a norm's output or a residual
  // branch added to the stream is the same in all of them.
  void (*scale)(const float* x, float factor, const float* weight, std::int64_t n, float* out, bool accumulate);
};

// Rows per call of dotQuantized. A call and the setting up of its rows cost
// about a quarter of four long rows' products, and more beside short rows;
// over 64 rows they cost a few percent.
inline constexpr int kDotRows = 64;
using foundation::kTileCols;  // output features per GEMM tile

const KernelTable& portableKernels();
// Null when this build or this processor lacks AVX2/FMA. Where the processor
// has AVX-VNNI too, the 4-bit dot products use its byte products, which give
// the same numbers in fewer instructions.
const KernelTable* avx2Kernels();
// The AVX2 table without AVX-VNNI on any processor (to compare the two).
const KernelTable* plainAvx2Kernels();
// Null when this build or this processor lacks AVX-512 (F, BW, DQ, VL).
// Where the processor has AVX512-VNNI too, the 4-bit dot products use its
// byte products, which give the same numbers in fewer instructions.
const KernelTable* avx512Kernels();
// The AVX-512 table without AVX512-VNNI on any processor (to compare the two).
const KernelTable* plainAvx512Kernels();
// The best table for this processor, unless a KernelOverride is alive.
const KernelTable& kernels();

// Runs the engine on another table while it lives (see foundation/KernelChoice.h).
using KernelOverride = foundation::KernelOverride<KernelTable>;

// Element j of a quantized row as its integer code.
std::uint32_t quantizedCode(const std::byte* codes, std::int64_t j, int bits);
float scaleAt(const std::byte* base, std::int64_t index, ScaleFormat format);

// w_j for j in [begin, begin + count), with the best kernel.
void dequantizeRow(const QuantizedRow& row, std::int64_t begin, std::int64_t count, float* out);
// The same, one element at a time; works for every layout.
void dequantizeRowPortable(const QuantizedRow& row, std::int64_t begin, std::int64_t count, float* out);

}  // namespace tovrin::lm::engine
