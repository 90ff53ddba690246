// The inner loops of the speech engine, in one portable version and versions
// for x86-64 processors with AVX2 and FMA, and with AVX-512, chosen once at
// run time. The GEMM tile and the dot product are foundation's float kernels
// of the same instruction set.
#pragma once

#include <cstdint>

#include "foundation/FloatKernels.h"
#include "foundation/KernelChoice.h"

namespace tovrin::speech::parakeet {

struct KernelTable {
  const char* name;
  // The GEMM tile of the matrix products (Linear.h).
  const foundation::FloatKernels* floats;
  // The float dot product: floats->dot.
  float (*dot)(const float* a, const float* b, std::int64_t n);
  // out[0..n) += weight·x[0..n) (attention's weighted sum of value rows).
  void (*addScaled)(float* out, float weight, const float* x, std::int64_t n);
  // x[i] = x[i]·σ(x[i]) (Swish) for i < n.
  void (*swish)(float* x, std::int64_t n);
  // out[i] = a[i]·σ(b[i]) (the gated linear unit) for i < n.
  void (*gate)(const float* a, const float* b, float* out, std::int64_t n);
  // One output position of a convolution over channels: out[c] = bias[c] +
  // Σ_{t < taps} weights[t][c]·x[t][c] for c < n, summed in tap order, with
  // x[t][0] in place of x[t][c] when `broadcast` (one input channel into
  // many); then max(0, out[c]) when `relu`.
  void (*sumTaps)(const float* const* x, const float* const* weights, int taps, bool broadcast, const float* bias,
                  float* out, std::int64_t n, bool relu);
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
