// The float inner loops that both inference engines share: the GEMM tile of
// their large matrix products, the dot product and the exponentials of a
// softmax, in one portable version
// and versions for x86-64 processors with AVX2 and FMA, and with AVX-512.
// Each engine's own table of kernels names the one of these it runs with, so
// that a KernelOverride of the engine's table (KernelChoice.h) switches
// these too.
#pragma once

#include <cstdint>

namespace tovrin::foundation {

inline constexpr int kTileCols = 16;     // output features per GEMM tile
inline constexpr int kMaxTileRows = 12;  // the most input rows a GEMM tile takes

struct FloatKernels {
  // y[t][0..16) = (accumulate ? y[t][0..16) : 0) + Σ_k x[t][k]·w[k][0..16)
  // for t < rows ≤ tileRows; x rows are ldx apart, y rows ldy apart, and w
  // holds k rows of kTileCols floats (a panel, see Gemm.h).
  void (*gemmTile)(const float* x, std::int64_t ldx, const float* w, std::int64_t k, float* y, std::int64_t ldy,
                   int rows, bool accumulate);
  // The same sums, in the same order, of x laid out k-major as the GEMM
  // driver's strips hold it: x[kk·tileRows + t], a step's inputs side by
  // side, so that the tile reads its input as one run of memory. y rows are
  // kTileCols apart.
  void (*gemmStripTile)(const float* x, const float* w, std::int64_t k, float* y, int rows, bool accumulate);
  // gemmTile and gemmStripTile of the same inputs with two panels, w0 into
  // y0 and w1 into y1, the sums of each in the same order as alone. Null in
  // versions where they would gain nothing over two tiles.
  void (*gemmTilePair)(const float* x, std::int64_t ldx, const float* w0, const float* w1, std::int64_t k, float* y0,
                       float* y1, std::int64_t ldy, int rows, bool accumulate);
  void (*gemmStripTilePair)(const float* x, const float* w0, const float* w1, std::int64_t k, float* y0, float* y1,
                            int rows, bool accumulate);
  // Input rows per GEMM tile: as many as the version keeps in registers.
  int tileRows;
  float (*dot)(const float* a, const float* b, std::int64_t n);
  // values[i] = e^(values[i] − shift) for i < n, and returns their sum: the
  // numerators of a softmax shifted by its largest score. Within a few units
  // in the last place of std::exp; 0 where the exponential is below the
  // smallest normal float (see VectorExp.h).
  float (*expShifted)(float* values, std::int64_t n, float shift);
};

const FloatKernels& portableFloatKernels();
// Null when this build or this processor lacks AVX2/FMA.
const FloatKernels* avx2FloatKernels();
// Null when this build or this processor lacks AVX-512 (F, BW, DQ, VL).
const FloatKernels* avx512FloatKernels();

}  // namespace tovrin::foundation
