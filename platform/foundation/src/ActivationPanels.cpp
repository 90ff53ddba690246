/*
 * Packs a block of a row-major float matrix, transposed or as it lies, into zero-padded panels of
 * kTileCols columns, and multiplies input rows by such panels with the GEMM tiles. A packed
 * panel's size in floats is the panelStride to pass on.
 */
#include "foundation/ActivationPanels.h"

namespace tovrin::foundation {

void packRowsAsColumns(const float* m, std::int64_t rows, std::int64_t stride, std::int64_t column, std::int64_t size,
                       float* packed) {
  for (std::int64_t panel = 0; panel < panelsFor(rows); ++panel) {
    float* out = packed + panel * size * kTileCols;
    for (std::int64_t r = 0; r < kTileCols; ++r) {
      const std::int64_t row = panel * kTileCols + r;
      for (std::int64_t c = 0; c < size; ++c) {
        // Matrix row 17 fills column 1 of panel 1; rows past the last become zeros without reading
        // m.
        out[c * kTileCols + r] = row < rows ? m[row * stride + column + c] : 0.0f;
      }
    }
  }
}

void packColumns(const float* m, std::int64_t rows, std::int64_t stride, std::int64_t column, std::int64_t size,
                 float* packed) {
  for (std::int64_t panel = 0; panel < panelsFor(size); ++panel) {
    float* out = packed + panel * rows * kTileCols;
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t c = 0; c < kTileCols; ++c) {
        const std::int64_t source = panel * kTileCols + c;
        out[r * kTileCols + c] = source < size ? m[r * stride + column + source] : 0.0f;
      }
    }
  }
}

// Overwrites y, padding outputs included, so each y row needs panelCount · kTileCols floats; rows
// must not exceed kernels.tileRows.
void multiplyPanels(const FloatKernels& kernels, const float* x, std::int64_t ldx, int rows, const float* panels,
                    std::int64_t panelCount, std::int64_t panelStride, std::int64_t k, float* y, std::int64_t ldy) {
  std::int64_t p = 0;
  if (kernels.gemmTilePair != nullptr) {
    // Five panels run as pairs 0–1 and 2–3, leaving panel 4 to the single-tile loop.
    for (; p + 2 <= panelCount; p += 2) {
      kernels.gemmTilePair(x, ldx, panels + p * panelStride, panels + (p + 1) * panelStride, k, y + p * kTileCols,
                           y + (p + 1) * kTileCols, ldy, rows, false);
    }
  }
  for (; p < panelCount; ++p) {
    kernels.gemmTile(x, ldx, panels + p * panelStride, k, y + p * kTileCols, ldy, rows, false);
  }
}

}  // namespace tovrin::foundation
