/*
 * Computes relative-position attention as tiled matrix products spread over a thread pool. A first
 * parallel pass packs keys, positions and values per head; a second takes one block of queries of
 * one head per task, adds content and position scores, applies softmax and mixes the values. The
 * second pass only reads the packed data, so the first must finish before it starts. Tasks write
 * separate rows and columns of the output and need no lock.
 */
#include "parakeet/Attention.h"

#include <algorithm>
#include <cmath>

#include "foundation/ActivationPanels.h"
#include "foundation/FloatKernels.h"
#include "foundation/ThreadPool.h"
#include "parakeet/Kernels.h"

namespace tovrin::speech::parakeet {

std::vector<float> relativePositions(std::int64_t frames, std::int64_t dim) {
  // Zero frames would give -1 rows, so the count is held at 0.
  const std::int64_t rows = std::max<std::int64_t>(0, 2 * frames - 1);
  std::vector<float> table(static_cast<std::size_t>(rows * dim));
  const float step = static_cast<float>(-std::log(10000.0) / static_cast<double>(dim));
  for (std::int64_t i = 0; 2 * i < dim; ++i) {
    // Frequencies fall geometrically from 1: with dim 4 the two column pairs use 1 and 0.01.
    const float frequency = std::exp(static_cast<float>(2 * i) * step);
    for (std::int64_t k = 0; k < rows; ++k) {
      const float angle = static_cast<float>(frames - 1 - k) * frequency;
      table[static_cast<std::size_t>(k * dim + 2 * i)] = std::sin(angle);
      // An odd dim leaves the last sine without a cosine partner.
      if (2 * i + 1 < dim) table[static_cast<std::size_t>(k * dim + 2 * i + 1)] = std::cos(angle);
    }
  }
  return table;
}

namespace {

using foundation::kMaxTileRows;
using foundation::kTileCols;
using foundation::multiplyPanels;
using foundation::packColumns;
using foundation::packRowsAsColumns;
using foundation::panelsFor;

}  // namespace

void relativeAttention(const AttentionInput& in, float* out, AttentionScratch& scratch, ThreadPool& pool) {
  // heads must divide dim, so that the slices of all heads cover a whole row.
  const std::int64_t t = in.frames, dim = in.dim, heads = in.heads, size = dim / heads;
  if (t == 0) return;
  const std::int64_t positionRows = 2 * t - 1;
  const std::int64_t keyPanels = panelsFor(t), valuePanels = panelsFor(size);
  const std::int64_t keysPerHead = keyPanels * size * kTileCols;
  const std::int64_t positionsPerHead = panelsFor(positionRows) * size * kTileCols;
  const std::int64_t valuesPerHead = valuePanels * t * kTileCols;
  // Sized before the tasks start, because they write through raw pointers into their own slices
  // and a later resize would move the storage.
  scratch.keys.resize(static_cast<std::size_t>(heads * keysPerHead));
  scratch.positions.resize(static_cast<std::size_t>(heads * positionsPerHead));
  scratch.values.resize(static_cast<std::size_t>(heads * valuesPerHead));
  pool.parallelFor(static_cast<std::size_t>(3 * heads), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t task = begin; task < end; ++task) {
      // Three tasks per head: task 7 is head 2 with remainder 1, its positions.
      const std::int64_t head = static_cast<std::int64_t>(task) / 3, column = head * size;
      switch (task % 3) {
        case 0: packRowsAsColumns(in.key, t, dim, column, size, scratch.keys.data() + head * keysPerHead); break;
        case 1:
          packRowsAsColumns(in.positions, positionRows, dim, column, size,
                            scratch.positions.data() + head * positionsPerHead);
          break;
        // Values keep frames as the inner dimension, because the scores (queries by frames) are
        // multiplied by them. Keys and positions are turned so that each frame or position becomes
        // a column.
        default: packColumns(in.value, t, dim, column, size, scratch.values.data() + head * valuesPerHead); break;
      }
    }
  });

  const foundation::FloatKernels& floats = *kernels().floats;
  const int block = floats.tileRows;
  const std::int64_t blocks = (t + block - 1) / block;
  const float scale = 1.0f / std::sqrt(static_cast<float>(size));
  // The relative positions a block's queries reach span t + block − 1 rows,
  // which may start anywhere in a panel.
  const std::int64_t reachedPanels = panelsFor(t + block - 1) + 1;
  pool.parallelFor(static_cast<std::size_t>(heads * blocks), 1, [&](std::size_t begin, std::size_t end) {
    // Kept per thread to avoid allocating for each chunk, but resized each time because the frame
    // count can differ between calls.
    thread_local std::vector<float> withU, withV, content, position, mixed;
    withU.resize(static_cast<std::size_t>(block * size));
    withV.resize(withU.size());
    content.resize(static_cast<std::size_t>(block * keyPanels * kTileCols));
    position.resize(static_cast<std::size_t>(block * reachedPanels * kTileCols));
    mixed.resize(static_cast<std::size_t>(block * valuePanels * kTileCols));
    const std::int64_t contentStride = keyPanels * kTileCols, positionStride = reachedPanels * kTileCols;
    const std::int64_t mixedStride = valuePanels * kTileCols;

    for (std::size_t task = begin; task < end; ++task) {
      const std::int64_t head = static_cast<std::int64_t>(task) / blocks, column = head * size;
      // With t = 10 and block = 4 a head has 3 blocks: task 5 is head 1, first query 8, and only 2
      // rows remain.
      const std::int64_t first = static_cast<std::int64_t>(task) % blocks * block;
      const int rows = static_cast<int>(std::min<std::int64_t>(block, t - first));
      for (int r = 0; r < rows; ++r) {
        const float* q = in.query + (first + r) * dim + column;
        for (std::int64_t c = 0; c < size; ++c) {
          withU[static_cast<std::size_t>(r * size + c)] = q[c] + in.biasU[column + c];
          withV[static_cast<std::size_t>(r * size + c)] = q[c] + in.biasV[column + c];
        }
      }
      multiplyPanels(floats, withU.data(), size, rows, scratch.keys.data() + head * keysPerHead, keyPanels, size * kTileCols, size,
                     content.data(), contentStride);
      // Query i meets key j at relative position i − j, row t − 1 − i + j:
      // the block's rows run from t − first − rows to 2t − 2 − first.
      const std::int64_t firstPanel = (t - first - rows) / kTileCols;
      const std::int64_t lastPanel = (2 * t - 2 - first) / kTileCols;
      multiplyPanels(floats, withV.data(), size, rows,
                     scratch.positions.data() + head * positionsPerHead + firstPanel * size * kTileCols,
                     lastPanel - firstPanel + 1, size * kTileCols, size, position.data(), positionStride);

      float normalizer[kMaxTileRows];
      for (int r = 0; r < rows; ++r) {
        float* scores = content.data() + r * contentStride;
        // Points at the position score for key 0; stepping j then moves one relative position at a
        // time. In the example above, query 40 starts at row 59, which is column 11 after the 48
        // skipped ones, and query 43 starts at column 8.
        const float* shifted = position.data() + r * positionStride + (t - 1 - (first + r) - firstPanel * kTileCols);
        float largest = -INFINITY;
        for (std::int64_t j = 0; j < t; ++j) {
          scores[j] = (scores[j] + shifted[j]) * scale;
          // The row's maximum is handed to the exponential as its shift, which keeps large scores
          // from overflowing in the softmax.
          largest = std::max(largest, scores[j]);
        }
        // Dividing by the row's sum waits until after the product, where it touches size outputs
        // instead of t weights.
        normalizer[r] = 1.0f / floats.expShifted(scores, t, largest);
      }
      // Only the first t columns of content are read as weights; the stride skips the padding that
      // fills the last panel.
      multiplyPanels(floats, content.data(), contentStride, rows, scratch.values.data() + head * valuesPerHead,
                     valuePanels, t * kTileCols, t, mixed.data(), mixedStride);
      for (int r = 0; r < rows; ++r) {
        const float* y = mixed.data() + r * mixedStride;
        float* target = out + (first + r) * dim + column;
        for (std::int64_t c = 0; c < size; ++c) target[c] = y[c] * normalizer[r];
      }
    }
  });
}

}  // namespace tovrin::speech::parakeet
