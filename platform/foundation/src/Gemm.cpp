#include "foundation/Gemm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/ThreadPool.h"

namespace tovrin::foundation {
namespace {

// Rows per block: a block's slice of inputs (at most kMaxBlockRows ·
// kPanelDepth floats, 192 KiB) stays in the second-level cache while a
// group's panels pass over it.
constexpr std::int64_t kMaxBlockRows = 192;
// Panels per task at most: enough that the input block, brought from the
// shared cache once per task, serves many products.
constexpr std::int64_t kMaxGroupPanels = 8;

// The input rows in the order the tiles read them: strips of `height` rows,
// each cut into slices of kPanelDepth inputs whose rows lie one after
// another. Rows of x proper may lie a multiple of 4 KiB apart, which puts a
// tile's rows in the same sets of the first-level cache.
//
// The strips are not zeroed first: the copy writes every row a tile reads
// (the last strip's missing rows are never read), and zeroing megabytes on
// the calling thread took longer than the parallel copy itself.
class Strips {
 public:
  Strips(const float* x, std::int64_t rows, std::int64_t ldx, std::int64_t inputs, std::int64_t height,
         ThreadPool& pool)
      : rows_(rows), inputs_(inputs), height_(height), count_((rows + height - 1) / height),
        data_(std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(count_ * height * inputs))) {
    pool.parallelFor(static_cast<std::size_t>(count_), 1, [&](std::size_t begin, std::size_t end) {
      for (auto strip = static_cast<std::int64_t>(begin); strip < static_cast<std::int64_t>(end); ++strip) {
        for (std::int64_t k0 = 0; k0 < inputs; k0 += kPanelDepth) {
          const std::int64_t kc = std::min(kPanelDepth, inputs - k0);
          float* slice = data_.get() + (strip * inputs + k0) * height;
          for (std::int64_t t = 0; t < this->rows(strip); ++t) {
            std::memcpy(slice + t * kc, x + (strip * height + t) * ldx + k0, static_cast<std::size_t>(kc) * sizeof(float));
          }
        }
      }
    });
  }

  std::int64_t count() const { return count_; }
  // The strip's first row; `count()` gives the number of rows.
  std::int64_t firstRow(std::int64_t strip) const { return std::min(rows_, strip * height_); }
  // Rows in a strip: the tile height, but for the last strip.
  std::int64_t rows(std::int64_t strip) const { return std::min(height_, rows_ - strip * height_); }
  // Inputs [k0, k0 + kc) of the strip's rows, rows kc floats apart.
  const float* slice(std::int64_t strip, std::int64_t k0) const {
    return data_.get() + (strip * inputs_ + k0) * height_;
  }

 private:
  std::int64_t rows_, inputs_, height_, count_;
  std::unique_ptr<float[]> data_;
};

struct Task {
  const GemmOutput* output;
  std::int64_t firstPanel, endPanel;
  std::int64_t firstStrip, endStrip;
};

// One tile whose panel reaches past the last output: summed in `edge` and
// copied out.
void edgeTile(const FloatKernels& kernels, const float* xs, std::int64_t kc, const float* w, float* y,
              std::int64_t ldy, int rows, std::int64_t width, bool accumulate) {
  float edge[kMaxTileRows * kTileCols];
  for (int t = 0; t < rows; ++t) {
    for (std::int64_t c = 0; c < kTileCols; ++c) edge[t * kTileCols + c] = accumulate && c < width ? y[t * ldy + c] : 0.0f;
  }
  kernels.gemmTile(xs, kc, w, kc, edge, kTileCols, rows, true);
  for (int t = 0; t < rows; ++t) std::copy_n(edge + t * kTileCols, width, y + t * ldy);
}

void run(const FloatKernels& kernels, const Strips& strips, std::int64_t inputs, const Task& task) {
  alignas(64) float buffer[kPanelDepth * kTileCols];
  const GemmOutput& out = *task.output;
  for (std::int64_t k0 = 0; k0 < inputs; k0 += kPanelDepth) {
    const std::int64_t kc = std::min(kPanelDepth, inputs - k0);
    for (std::int64_t p = task.firstPanel; p < task.endPanel; ++p) {
      const float* w = out.weights->panel(p, k0, kc, buffer);
      const std::int64_t width = std::min<std::int64_t>(kTileCols, out.outputs - p * kTileCols);
      for (std::int64_t strip = task.firstStrip; strip < task.endStrip; ++strip) {
        float* y = out.y + strips.firstRow(strip) * out.ldy + p * kTileCols;
        const auto rows = static_cast<int>(strips.rows(strip));
        if (width == kTileCols) {
          kernels.gemmTile(strips.slice(strip, k0), kc, w, kc, y, out.ldy, rows, k0 > 0);
        } else {
          edgeTile(kernels, strips.slice(strip, k0), kc, w, y, out.ldy, rows, width, k0 > 0);
        }
      }
    }
  }
  if (out.bias == nullptr) return;
  const std::int64_t first = task.firstPanel * kTileCols, last = std::min(out.outputs, task.endPanel * kTileCols);
  for (std::int64_t r = strips.firstRow(task.firstStrip); r < strips.firstRow(task.endStrip); ++r) {
    float* y = out.y + r * out.ldy;
    for (std::int64_t o = first; o < last; ++o) y[o] += out.bias[o];
  }
}

}  // namespace

void gemm(const FloatKernels& kernels, const float* x, std::int64_t rows, std::int64_t ldx, std::int64_t inputs,
          std::span<const GemmOutput> outputs, ThreadPool& pool) {
  if (rows <= 0) return;
  if (inputs == 0) {
    for (const GemmOutput& out : outputs) {
      for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t o = 0; o < out.outputs; ++o) out.y[r * out.ldy + o] = out.bias != nullptr ? out.bias[o] : 0.0f;
      }
    }
    return;
  }
  const std::int64_t height = kernels.tileRows;
  const Strips strips(x, rows, ldx, inputs, height, pool);
  // Blocks of equal numbers of strips; groups of panels as large as leaves
  // every thread at least four tasks, so that a thread that falls behind
  // leaves work for the others to take.
  const std::int64_t blocks = (rows + kMaxBlockRows - 1) / kMaxBlockRows;
  const std::int64_t blockStrips = (strips.count() + blocks - 1) / blocks;
  std::int64_t panels = 0;
  for (const GemmOutput& out : outputs) panels += (out.outputs + kTileCols - 1) / kTileCols;
  const std::int64_t group =
      std::clamp<std::int64_t>(panels * blocks / (4 * static_cast<std::int64_t>(pool.size())), 1, kMaxGroupPanels);
  // Consecutive tasks share their panels, so that a thread, which takes a
  // run of them, finds a group's weights in its caches for the next block.
  std::vector<Task> tasks;
  for (const GemmOutput& out : outputs) {
    const std::int64_t outPanels = (out.outputs + kTileCols - 1) / kTileCols;
    for (std::int64_t p = 0; p < outPanels; p += group) {
      for (std::int64_t s = 0; s < strips.count(); s += blockStrips) {
        tasks.push_back(Task{&out, p, std::min(outPanels, p + group), s, std::min(strips.count(), s + blockStrips)});
      }
    }
  }
  pool.parallelFor(tasks.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) run(kernels, strips, inputs, tasks[i]);
  });
}

}  // namespace tovrin::foundation
