// The inner loops of the speech engine, in one portable version and versions
// for x86-64 processors with AVX2 and FMA, and with AVX-512, chosen once at
// run time. Blocking, packing and threading around them are shared code
// (Linear.cpp), so the versions differ only in how they use the vector unit.
#pragma once

#include <cstdint>

#include "foundation/KernelChoice.h"

namespace tovrin::speech::parakeet {

inline constexpr int kPanelWidth = 16;  // output features per GEMM tile
inline constexpr int kMaxTileRows = 12;

struct KernelTable {
  const char* name;
  // y[r][0..16) = (accumulate ? y[r][0..16) : 0) + Σ_k x[r][k]·panel[k][0..16)
  // for r < rows ≤ tileRows; x rows are ldx apart, y rows ldy apart, panel
  // holds k rows of 16 floats.
  void (*gemmTile)(const float* x, std::int64_t ldx, const float* panel, std::int64_t k, float* y,
                   std::int64_t ldy, int rows, bool accumulate);
  float (*dot)(const float* a, const float* b, std::int64_t n);
  // out[0..n) += weight·x[0..n) (attention's weighted sum of value rows).
  void (*addScaled)(float* out, float weight, const float* x, std::int64_t n);
  // x[i] = x[i]·σ(x[i]) (Swish) for i < n.
  void (*swish)(float* x, std::int64_t n);
  // out[i] = a[i]·σ(b[i]) (the gated linear unit) for i < n.
  void (*gate)(const float* a, const float* b, float* out, std::int64_t n);
  // Rows a GEMM tile takes: as many as the table keeps in registers.
  int tileRows;
};

const KernelTable& portableKernels();
// Null when this build or this processor lacks AVX2/FMA.
const KernelTable* avx2Kernels();
// Null when this build or this processor lacks AVX-512 (F, BW, DQ, VL).
const KernelTable* avx512Kernels();
// The best table for this processor, unless a KernelOverride is alive.
const KernelTable& kernels();

// Runs the engine on another table while it lives (see foundation/KernelChoice.h).
using KernelOverride = foundation::KernelOverride<KernelTable>;

}  // namespace tovrin::speech::parakeet
