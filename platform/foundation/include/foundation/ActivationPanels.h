// Matrices computed while a model runs (attention's keys and values) packed
// as the panels FloatKernels::gemmTile reads, and products with such panels,
// so that attention scores and weighted sums of values run as matrix
// products a block of queries at a time.
//
// Both pack a column range [column, column + size) of a matrix whose rows are
// `stride` floats apart, as heads side by side in one row need.
#pragma once

#include <cstdint>

#include "foundation/FloatKernels.h"

namespace tovrin::foundation {

// Panels of kTileCols each that n items fill.
inline std::int64_t panelsFor(std::int64_t n) { return (n + kTileCols - 1) / kTileCols; }

// Rows [0, rows) as panels of 16 rows each transposed: panel[c][r] holds row
// 16·panel + r, column c; panel p starts at packed + p·size·kTileCols.
// Products with these panels give a score for each of 16 rows (keys). Rows
// past the end are zero.
void packRowsAsColumns(const float* m, std::int64_t rows, std::int64_t stride, std::int64_t column, std::int64_t size,
                       float* packed);

// Rows [0, rows) as panels of 16 columns: panel[r][c] holds row r, column
// 16·panel + c; panel p starts at packed + p·rows·kTileCols. Products with
// these panels give 16 columns of a weighted sum of rows (values). Columns
// past `size` are zero.
void packColumns(const float* m, std::int64_t rows, std::int64_t stride, std::int64_t column, std::int64_t size,
                 float* packed);

// y[r][16·p + c] = Σ_i x[r][i]·panels[p][i][c] for r < rows ≤ tileRows,
// i < k and p < panelCount; consecutive panels are panelStride floats apart.
void multiplyPanels(const FloatKernels& kernels, const float* x, std::int64_t ldx, int rows, const float* panels,
                    std::int64_t panelCount, std::int64_t panelStride, std::int64_t k, float* y, std::int64_t ldy);

}  // namespace tovrin::foundation
