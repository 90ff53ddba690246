#include "foundation/Gemm.h"

#include <algorithm>
#include <atomic>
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
// each cut into slices of kPanelDepth inputs laid out step by step, the
// strip's inputs of one step side by side (FloatKernels::gemmStripTile), so
// that a tile reads one run of memory rather than a stream per row, and
// addresses every input at a fixed offset from one pointer. The same slice
// of every strip lies one after another too, so that a block's slice is one
// run of memory: strips a whole row of inputs apart fell, for widths of many
// kinds, into a few sets of the second-level cache and did not stay in it
// while a group's panels passed over them.
//
// The strips are not zeroed first: the copy writes every input a tile reads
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
          float* slice = data_.get() + k0 * count_ * height + strip * height * kc;
          // Step by step, so that the strip is written as one run; its rows
          // are read as that many streams.
          const float* first = x + strip * height * ldx + k0;
          const std::int64_t rows = this->rows(strip);
          for (std::int64_t kk = 0; kk < kc; ++kk) {
            for (std::int64_t t = 0; t < rows; ++t) slice[kk * height + t] = first[t * ldx + kk];
          }
        }
      }
    });
  }

  std::int64_t count() const { return count_; }
  std::int64_t height() const { return height_; }
  // The strip's first row; `count()` gives the number of rows.
  std::int64_t firstRow(std::int64_t strip) const { return std::min(rows_, strip * height_); }
  // Rows in a strip: the tile height, but for the last strip.
  std::int64_t rows(std::int64_t strip) const { return std::min(height_, rows_ - strip * height_); }
  // Inputs [k0, k0 + kc) of the strip's rows, step by step.
  const float* slice(std::int64_t strip, std::int64_t k0) const {
    return data_.get() + k0 * count_ * height_ + strip * height_ * std::min(kPanelDepth, inputs_ - k0);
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

// A task's group of panels over all its inputs, slice after slice as the
// source gives them. Sources that expand their weights (4-bit ones) thus do
// so once for a run of tasks rather than once for every block of rows: the
// tasks of one group lie one after another, and a thread takes a run of
// them, so a thread keeps its last group for its next task. Slices a source
// holds ready are not copied.
struct GroupPanels {
  std::uint64_t call = 0;  // the gemm call the group belongs to; 0 for none
  const GemmOutput* output = nullptr;
  std::int64_t firstPanel = 0;
  std::vector<const float*> slices;  // [panel − firstPanel][k0 / kPanelDepth]
  std::unique_ptr<float[]> floats;
  std::size_t capacity = 0;
};

const GroupPanels& groupPanels(std::uint64_t call, const Task& task, std::int64_t inputs) {
  thread_local GroupPanels group;
  if (group.call == call && group.output == task.output && group.firstPanel == task.firstPanel) return group;
  const std::int64_t panels = task.endPanel - task.firstPanel, depth = (inputs + kPanelDepth - 1) / kPanelDepth;
  const auto floats = static_cast<std::size_t>(panels * inputs * kTileCols);
  if (floats > group.capacity) {
    group.floats = std::make_unique_for_overwrite<float[]>(floats);
    group.capacity = floats;
  }
  group.slices.resize(static_cast<std::size_t>(panels * depth));
  // Slice by slice across the panels, the order sources fetch ahead in.
  for (std::int64_t k0 = 0; k0 < inputs; k0 += kPanelDepth) {
    const std::int64_t kc = std::min(kPanelDepth, inputs - k0);
    for (std::int64_t p = 0; p < panels; ++p) {
      float* buffer = group.floats.get() + (p * inputs + k0) * kTileCols;
      group.slices[static_cast<std::size_t>(p * depth + k0 / kPanelDepth)] =
          task.output->weights->panel(task.firstPanel + p, k0, kc, buffer);
    }
  }
  group.call = call;
  group.output = task.output;
  group.firstPanel = task.firstPanel;
  return group;
}

// y[c] = row[c] (+ bias[c]) for c < width ≤ kTileCols. A full row without
// a bias is one copy of constant size, which the compiler makes a few
// vector moves: a call to memmove for every 64 bytes, or sixteen scalar
// moves, cost as much as the writes themselves.
void writeRow(const float* __restrict row, const float* __restrict bias, std::int64_t width, float* __restrict y) {
  if (bias != nullptr) {
    for (std::int64_t c = 0; c < width; ++c) y[c] = row[c] + bias[c];
  } else if (width == kTileCols) {
    std::memcpy(y, row, sizeof(float) * kTileCols);
  } else {
    std::copy_n(row, width, y);
  }
}

// A task's sums, tile after tile in the order the task walks them, and
// copied out to y (with the bias) once at its end. Summing in y itself put a
// tile's rows, and the same tile of every strip, one output row apart: in
// products whose outputs make rows a multiple of 4 KiB long, every one of
// them falls in one set of the first-level cache, and in a few sets of the
// second, so that each tile's sums came back from the shared cache.
void run(const FloatKernels& kernels, const Strips& strips, std::int64_t inputs, const Task& task,
         const GroupPanels& group, float* sums) {
  const GemmOutput& out = *task.output;
  const std::int64_t depth = (inputs + kPanelDepth - 1) / kPanelDepth;
  const std::int64_t tileFloats = strips.height() * kTileCols;
  const std::int64_t blockStrips = task.endStrip - task.firstStrip;
  for (std::int64_t k0 = 0; k0 < inputs; k0 += kPanelDepth) {
    const std::int64_t kc = std::min(kPanelDepth, inputs - k0);
    const auto slice = [&](std::int64_t p) {
      return group.slices[static_cast<std::size_t>((p - task.firstPanel) * depth + k0 / kPanelDepth)];
    };
    // Panels two at a time where the kernels take a pair: both slices (32
    // KiB) stay in the first-level cache while the block's strips pass.
    const std::int64_t step = kernels.gemmStripTilePair != nullptr ? 2 : 1;
    for (std::int64_t p = task.firstPanel; p < task.endPanel; p += step) {
      const bool pair = step == 2 && p + 1 < task.endPanel;
      float* tile = sums + (p - task.firstPanel) * blockStrips * tileFloats;
      const std::int64_t next = blockStrips * tileFloats;  // to the same tile of panel p + 1
      for (std::int64_t strip = task.firstStrip; strip < task.endStrip; ++strip, tile += tileFloats) {
        const float* x = strips.slice(strip, k0);
        const int rows = static_cast<int>(strips.rows(strip));
        if (pair) {
          kernels.gemmStripTilePair(x, slice(p), slice(p + 1), kc, tile, tile + next, rows, k0 > 0);
        } else {
          kernels.gemmStripTile(x, slice(p), kc, tile, rows, k0 > 0);
        }
      }
    }
  }
  // Row by row, each row's panels side by side: y fills a run of memory per
  // row rather than 64 bytes of a row after another.
  for (std::int64_t strip = task.firstStrip; strip < task.endStrip; ++strip) {
    for (std::int64_t t = 0; t < strips.rows(strip); ++t) {
      float* y = out.y + (strips.firstRow(strip) + t) * out.ldy;
      const float* row = sums + (strip - task.firstStrip) * tileFloats + t * kTileCols;
      for (std::int64_t p = task.firstPanel; p < task.endPanel; ++p, row += blockStrips * tileFloats) {
        const std::int64_t first = p * kTileCols;
        writeRow(row, out.bias != nullptr ? out.bias + first : nullptr,
                 std::min<std::int64_t>(kTileCols, out.outputs - first), y + first);
      }
    }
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
  static std::atomic<std::uint64_t> calls{0};
  const std::uint64_t call = ++calls;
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
  const auto sumsFloats = static_cast<std::size_t>(group * blockStrips * height * kTileCols);
  pool.parallelFor(tasks.size(), 1, [&](std::size_t begin, std::size_t end) {
    const auto sums = std::make_unique_for_overwrite<float[]>(sumsFloats);
    for (std::size_t i = begin; i < end; ++i) {
      run(kernels, strips, inputs, tasks[i], groupPanels(call, tasks[i], inputs), sums.get());
    }
  });
}

}  // namespace tovrin::foundation
