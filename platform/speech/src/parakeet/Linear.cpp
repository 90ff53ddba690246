#include "parakeet/Linear.h"

#include <algorithm>
#include <vector>

#include "foundation/ThreadPool.h"
#include "parakeet/Kernels.h"

namespace tovrin::speech::parakeet {
namespace {

// A task computes a block of rows against a block of panels. The weights of
// those panels are copied, a slice of inputs at a time, into a buffer laid
// out as the tile kernel reads it; the slice is short enough that the
// copied panels and the input rows of a tile stay in the first caches.
constexpr std::int64_t kRowBlock = 240;
constexpr std::int64_t kFewRows = 8;
constexpr std::int64_t kPanelsPerTask = 4;
constexpr std::int64_t kInputSlice = 256;

struct Product {
  const float* x;
  std::int64_t rows, ldx;
  const float* w;
  std::int64_t outputs, inputs;
  const float* bias;
  float* y;
  std::int64_t ldy;
};

// Copies w[first + c][k0 + i] to panel[i][c] for c < 16; columns past the
// last output are zero.
void pack(const Product& p, std::int64_t first, std::int64_t k0, std::int64_t kLength, float* panel) {
  const std::int64_t columns = std::min<std::int64_t>(kPanelWidth, p.outputs - first);
  for (std::int64_t c = 0; c < kPanelWidth; ++c) {
    if (c >= columns) {
      for (std::int64_t i = 0; i < kLength; ++i) panel[i * kPanelWidth + c] = 0;
      continue;
    }
    const float* row = p.w + (first + c) * p.inputs + k0;
    for (std::int64_t i = 0; i < kLength; ++i) panel[i * kPanelWidth + c] = row[i];
  }
}

void runTask(const Product& p, std::int64_t rowBegin, std::int64_t panelBegin, std::int64_t panelEnd) {
  const KernelTable& table = kernels();
  const std::int64_t rowEnd = std::min(p.rows, rowBegin + kRowBlock);
  const std::int64_t rowCount = rowEnd - rowBegin;
  thread_local std::vector<float> packed, partial;
  packed.resize(static_cast<std::size_t>(kPanelsPerTask * kInputSlice * kPanelWidth));
  // A panel that reaches past the last output is summed here and copied out.
  partial.resize(static_cast<std::size_t>(kRowBlock * kPanelWidth));
  const bool lastIsPartial = panelEnd * kPanelWidth > p.outputs;

  for (std::int64_t k0 = 0; k0 < p.inputs; k0 += kInputSlice) {
    const std::int64_t kLength = std::min(kInputSlice, p.inputs - k0);
    for (std::int64_t panel = panelBegin; panel < panelEnd; ++panel) {
      pack(p, panel * kPanelWidth, k0, kLength, packed.data() + (panel - panelBegin) * kInputSlice * kPanelWidth);
    }
    for (std::int64_t r = rowBegin; r < rowEnd; r += table.tileRows) {
      const int rows = static_cast<int>(std::min<std::int64_t>(table.tileRows, rowEnd - r));
      for (std::int64_t panel = panelBegin; panel < panelEnd; ++panel) {
        const bool partialPanel = lastIsPartial && panel + 1 == panelEnd;
        float* y = partialPanel ? partial.data() + (r - rowBegin) * kPanelWidth : p.y + r * p.ldy + panel * kPanelWidth;
        const std::int64_t ldy = partialPanel ? kPanelWidth : p.ldy;
        table.gemmTile(p.x + r * p.ldx + k0, p.ldx, packed.data() + (panel - panelBegin) * kInputSlice * kPanelWidth,
                       kLength, y, ldy, rows, k0 > 0);
      }
    }
  }
  if (lastIsPartial) {
    const std::int64_t first = (panelEnd - 1) * kPanelWidth;
    for (std::int64_t r = 0; r < rowCount; ++r) {
      std::copy_n(partial.data() + r * kPanelWidth, p.outputs - first, p.y + (rowBegin + r) * p.ldy + first);
    }
  }
  if (p.bias != nullptr) {
    const std::int64_t first = panelBegin * kPanelWidth, last = std::min(p.outputs, panelEnd * kPanelWidth);
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
      float* y = p.y + r * p.ldy;
      for (std::int64_t o = first; o < last; ++o) y[o] += p.bias[o];
    }
  }
}

}  // namespace

void matmul(const float* x, std::int64_t rows, std::int64_t ldx, const float* w, std::int64_t outputs,
            std::int64_t inputs, const float* bias, float* y, std::int64_t ldy, ThreadPool& pool) {
  if (rows == 0 || outputs == 0) return;
  if (inputs == 0) {
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t o = 0; o < outputs; ++o) y[r * ldy + o] = bias != nullptr ? bias[o] : 0.0f;
    }
    return;
  }
  if (rows <= kFewRows) {
    const KernelTable& table = kernels();
    pool.parallelFor(static_cast<std::size_t>(outputs), 64, [&](std::size_t begin, std::size_t end) {
      for (auto o = static_cast<std::int64_t>(begin); o < static_cast<std::int64_t>(end); ++o) {
        for (std::int64_t r = 0; r < rows; ++r) {
          y[r * ldy + o] = table.dot(w + o * inputs, x + r * ldx, inputs) + (bias != nullptr ? bias[o] : 0.0f);
        }
      }
    });
    return;
  }
  const Product p{x, rows, ldx, w, outputs, inputs, bias, y, ldy};
  const std::int64_t panels = (outputs + kPanelWidth - 1) / kPanelWidth;
  const std::int64_t panelGroups = (panels + kPanelsPerTask - 1) / kPanelsPerTask;
  const std::int64_t rowBlocks = (rows + kRowBlock - 1) / kRowBlock;
  pool.parallelFor(static_cast<std::size_t>(rowBlocks * panelGroups), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t task = begin; task < end; ++task) {
      const std::int64_t rowBlock = static_cast<std::int64_t>(task) / panelGroups;
      const std::int64_t group = static_cast<std::int64_t>(task) % panelGroups;
      const std::int64_t panelBegin = group * kPanelsPerTask;
      runTask(p, rowBlock * kRowBlock, panelBegin, std::min(panels, panelBegin + kPanelsPerTask));
    }
  });
}

}  // namespace tovrin::speech::parakeet
