// Products y = x·Wᵀ + bias of many input rows with large weight matrices,
// near the processor's arithmetic limit, for both inference engines.
//
// The weights come a panel at a time from a PanelSource: panel p holds the
// weights of outputs [16p, 16p + 16) as rows of kTileCols floats, one per
// input, the layout FloatKernels::gemmTile reads. A source may hold its
// panels ready (packed once when a model loads) or make each slice when it is
// asked (expanding quantized weights).
//
// Blocking: the input rows are copied once into strips of as many rows as a
// tile takes, cut into slices of kPanelDepth inputs, so that a tile's input
// is one short contiguous block. A task takes a block of rows and a group of
// panels of one product; for each slice of inputs it walks its panels (two
// at a time where the kernels take a pair), and each panel's slice (16 KiB,
// in the first-level cache) meets every strip of the block (at most about
// 200 KiB, in the second-level cache). The weights thus come from memory
// once per block of rows, and the input rows once per group of panels. A
// thread asks the source for a group's slices once for the run of the
// group's tasks it takes, and keeps them (up to 8 panels of all the inputs:
// 6 MiB for 12,288 inputs) until it takes another group. Each task sums
// into a buffer of its own and writes y once at its end.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/FloatKernels.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::foundation {

// Inputs per slice of a panel.
inline constexpr std::int64_t kPanelDepth = 256;

class PanelSource {
 public:
  // Inputs [k0, k0 + kc) of panel p as kc rows of kTileCols floats, with
  // zeros for outputs past the last; k0 is a multiple of kPanelDepth and kc
  // is min(kPanelDepth, inputs − k0). Returns floats the source holds and
  // keeps until the gemm call returns, or writes `buffer` (kc · kTileCols
  // floats) and returns it. Called from several threads at once.
  virtual const float* panel(std::int64_t p, std::int64_t k0, std::int64_t kc, float* buffer) const = 0;

 protected:
  ~PanelSource() = default;
};

// One product of a group that shares its input.
struct GemmOutput {
  const PanelSource* weights;
  std::int64_t outputs;
  const float* bias;  // outputs floats, or null for none
  float* y;           // rows of at least `outputs` floats, ldy apart
  std::int64_t ldy;
};

// y[r][o] = Σ_i x[r][i]·w[o][i] (+ bias[o]) for r < rows, i < inputs and every
// output's o < outputs, as one parallel loop over all of them; x rows are ldx
// apart. Tiles come from `kernels`.
void gemm(const FloatKernels& kernels, const float* x, std::int64_t rows, std::int64_t ldx, std::int64_t inputs,
          std::span<const GemmOutput> outputs, ThreadPool& pool);

}  // namespace tovrin::foundation
