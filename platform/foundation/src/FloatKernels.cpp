/*
 * Plain C++ versions of the float kernels, handed out as one table of function pointers. Both
 * matrix entries run the same tile loop and differ only in the strides by which they walk the
 * inputs.
 */
#include "foundation/FloatKernels.h"

#include <algorithm>
#include <cmath>

#include "foundation/VectorExp.h"

namespace tovrin::foundation {
namespace {

constexpr int kTileRows = 6;

// Input t's value at step kk lies at x[t·rowStride + kk·stepStride].
void tile(const float* x, std::int64_t rowStride, std::int64_t stepStride, const float* w, std::int64_t k, float* y,
          std::int64_t ldy, int rows, bool accumulate) {
  for (int t = 0; t < rows; ++t) {
    float sums[kTileCols];
    // Without accumulate, y is not read, so it may start uninitialised.
    for (int c = 0; c < kTileCols; ++c) sums[c] = accumulate ? y[t * ldy + c] : 0.0f;
    const float* xt = x + t * rowStride;
    for (std::int64_t kk = 0; kk < k; ++kk) {
      const float* wk = w + kk * kTileCols;
      for (int c = 0; c < kTileCols; ++c) sums[c] += xt[kk * stepStride] * wk[c];
    }
    for (int c = 0; c < kTileCols; ++c) y[t * ldy + c] = sums[c];
  }
}

void gemmTile(const float* x, std::int64_t ldx, const float* w, std::int64_t k, float* y, std::int64_t ldy, int rows,
              bool accumulate) {
  tile(x, ldx, 1, w, k, y, ldy, rows, accumulate);
}

void gemmStripTile(const float* x, const float* w, std::int64_t k, float* y, int rows, bool accumulate) {
  // Strips hold one step's inputs side by side: row 2 at step 3 lies at x[2·1 + 3·6] = x[20].
  tile(x, 1, kTileRows, w, k, y, kTileCols, rows, accumulate);
}

// Eight independent sums, as the vector versions keep, rather than one chain
// of dependent additions.
float dot(const float* a, const float* b, std::int64_t n) {
  float sums[8] = {};
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int lane = 0; lane < 8; ++lane) sums[lane] += a[i + lane] * b[i + lane];
  }
  float total = 0.0f;
  // For n = 19 the lanes take 16 products and this loop the last 3.
  for (; i < n; ++i) total += a[i] * b[i];
  for (float partial : sums) total += partial;
  return total;
}

float expShifted(float* values, std::int64_t n, float shift) {
  float sum = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) {
    const float x = values[i] - shift;
    // The cap keeps large inputs from growing past the exponential of kExpOverflow; a NaN passes
    // both tests and reaches the sum.
    values[i] = x < kExpUnderflow ? 0.0f : std::exp(std::min(x, kExpOverflow));
    sum += values[i];
  }
  return sum;
}

}  // namespace

const FloatKernels& portableFloatKernels() {
  // The null entries are the pair kernels; gemm then takes one panel at a time.
  static const FloatKernels table{gemmTile, gemmStripTile, nullptr, nullptr, kTileRows, dot, expShifted};
  return table;
}

}  // namespace tovrin::foundation
