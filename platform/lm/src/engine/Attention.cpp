#include "engine/Attention.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/KVCache.h"
#include "engine/Kernels.h"
#include "foundation/ActivationPanels.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::engine {
namespace {

// The fewest keys a chunk of a single token's attention holds: a smaller
// chunk's partial result costs more to combine than it saves.
constexpr std::int64_t kMinChunkKeys = 64;
// The most: a chunk's key and value rows (up to 2 KiB each) must stay in a
// core's second-level cache while every query head of their group passes
// over them.
constexpr std::int64_t kMaxChunkKeys = 256;
// Attention with fewer multiply-adds than this (tokens · keys · heads · head
// size, for the scores and as many for the sums of values) runs on the
// calling thread: handing a loop to the pool costs a few microseconds, more
// than the other threads would save.
constexpr std::int64_t kMinParallelWork = 65536;

// Turns `count` scores into softmax weights shifted by the largest, which it
// returns; *total receives the weights' sum. Weights below the smallest
// normal float are 0: they change no sum that matters, and as subnormal
// floats they would slow every FMA that touches them a hundredfold.
float softmaxWeights(float* scores, std::int64_t count, float* total) {
  const float largest = *std::max_element(scores, scores + count);
  *total = kernels().floats->expShifted(scores, count, largest);
  return largest;
}

// values[0..count) /= divisor. The blocks of 8 let the compiler divide as
// vectors (an open-ended loop stays scalar at this optimisation level): one
// at a time, a head's divisions take as long as its work on ten keys.
void divide(float* values, std::int64_t count, float divisor) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int j = 0; j < 8; ++j) values[i + j] /= divisor;
  }
  for (; i < count; ++i) values[i] /= divisor;
}

// The first position a query at `position` sees.
std::int64_t firstVisible(const KVCache& cache, std::int64_t position) {
  const std::int64_t first = cache.firstPosition();
  return cache.window() > 0 ? std::max(first, position - cache.window() + 1) : first;
}

}  // namespace

void attend(const float* queries, std::int64_t tokens, std::int64_t firstPosition, const KVCache& cache,
            const AttentionShape& shape, float* out, ThreadPool& pool) {
  if (tokens == 1) {
    attendEachQuery(queries, tokens, firstPosition, cache, shape, out, pool);
  } else {
    attendInBlocks(queries, tokens, firstPosition, cache, shape, out, pool);
  }
}

void attendEachQuery(const float* queries, std::int64_t tokens, std::int64_t firstPosition, const KVCache& cache,
                     const AttentionShape& shape, float* out, ThreadPool& pool) {
  const KernelTable& k = kernels();
  const std::int64_t dim = shape.headDim;
  const std::int64_t group = shape.heads / shape.kvHeads;
  const auto firstKey = [&](std::int64_t position) { return firstVisible(cache, position); };
  const std::int64_t lastKeys = firstPosition + tokens - firstKey(firstPosition + tokens - 1);
  const bool parallel = tokens * lastKeys * shape.heads * dim >= kMinParallelWork;
  // Work goes out by key-value head, so that each key and value row is read
  // once for all the query heads that share it. A single token's keys are
  // also split into chunks, one per thread: otherwise each thread would read
  // the whole cache of a layer for its own head, and early in a long
  // conversation that reading outweighs the layer's weights. Until there
  // are keys enough for a chunk per thread, each group's query heads are
  // split into slices as well, so that every thread still gets a share:
  // every slice reads the short cache again, which costs less than
  // gathering the partial sums of chunks smaller still.
  std::int64_t chunks = 1, slices = 1;
  if (tokens == 1 && parallel) {
    const std::int64_t threads = static_cast<std::int64_t>(pool.size());
    const std::int64_t wanted = std::max(threads / shape.kvHeads, (lastKeys + kMaxChunkKeys - 1) / kMaxChunkKeys);
    chunks = std::clamp<std::int64_t>(wanted, 1, std::max<std::int64_t>(lastKeys / kMinChunkKeys, 1));
    slices = std::clamp<std::int64_t>(threads / (shape.kvHeads * chunks), 1, group);
  }
  // A chunk leaves its weighted sum of values unnormalised, with its largest
  // score and its weights' sum, for the combination below.
  const std::int64_t parts = chunks > 1 ? shape.heads * chunks : 0;
  const auto partial = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(parts * dim));
  std::vector<float> largest(static_cast<std::size_t>(parts)), totals(static_cast<std::size_t>(parts));

  const std::int64_t items = tokens * shape.kvHeads * chunks * slices;
  pool.parallelFor(static_cast<std::size_t>(items), parallel ? 1 : static_cast<std::size_t>(items),
                   [&](std::size_t begin, std::size_t end) {
    std::vector<float> scores;
    for (std::size_t item = begin; item < end; ++item) {
      const auto slice = static_cast<std::int64_t>(item) % slices;
      const auto chunk = static_cast<std::int64_t>(item) / slices % chunks;
      const auto kvHead = static_cast<std::int64_t>(item) / (slices * chunks) % shape.kvHeads;
      const auto t = static_cast<std::int64_t>(item) / (slices * chunks * shape.kvHeads);
      const std::int64_t position = firstPosition + t;
      const std::int64_t first = firstKey(position);
      const std::int64_t count = position + 1 - first;
      const std::int64_t from = first + count * chunk / chunks;
      const std::int64_t n = first + count * (chunk + 1) / chunks - from;
      const std::int64_t offset = kvHead * dim;
      const std::int64_t firstHead = kvHead * group + group * slice / slices;
      const std::int64_t heads = kvHead * group + group * (slice + 1) / slices - firstHead;
      const float* query = queries + (t * shape.heads + firstHead) * dim;

      scores.resize(static_cast<std::size_t>(heads * n));
      for (std::int64_t i = 0; i < n; ++i) {
        const float* key = cache.keyRow(from + i) + offset;
        for (std::int64_t h = 0; h < heads; ++h) scores[h * n + i] = k.dot(query + h * dim, key, dim) * shape.scale;
      }
      for (std::int64_t h = 0; h < heads; ++h) {
        const std::int64_t head = firstHead + h;
        float* weights = scores.data() + h * n;
        float total = 0.0f;
        const float top = softmaxWeights(weights, n, &total);
        if (chunks == 1) {
          float* o = out + (t * shape.heads + head) * dim;
          k.weightedRows(cache.valueRow(from) + offset, cache.rowStride(), weights, n, dim, o);
          divide(o, dim, total);
        } else {
          const std::int64_t part = head * chunks + chunk;
          k.weightedRows(cache.valueRow(from) + offset, cache.rowStride(), weights, n, dim, partial.get() + part * dim);
          largest[static_cast<std::size_t>(part)] = top;
          totals[static_cast<std::size_t>(part)] = total;
        }
      }
    }
  });

  if (chunks == 1) return;
  // Each chunk's sums rescaled from its own largest score to the head's.
  std::vector<float> factors(static_cast<std::size_t>(chunks));
  for (std::int64_t head = 0; head < shape.heads; ++head) {
    const float* top = largest.data() + head * chunks;
    const float overall = *std::max_element(top, top + chunks);
    float total = 0.0f;
    for (std::int64_t c = 0; c < chunks; ++c) {
      factors[static_cast<std::size_t>(c)] = std::exp(top[c] - overall);
      total += factors[static_cast<std::size_t>(c)] * totals[static_cast<std::size_t>(head * chunks + c)];
    }
    float* o = out + head * dim;
    k.weightedRows(partial.get() + head * chunks * dim, dim, factors.data(), chunks, dim, o);
    divide(o, dim, total);
  }
}

void attendInBlocks(const float* queries, std::int64_t tokens, std::int64_t firstPosition, const KVCache& cache,
                    const AttentionShape& shape, float* out, ThreadPool& pool) {
  using foundation::kTileCols;
  using foundation::panelsFor;
  if (tokens == 0) return;
  const std::int64_t dim = shape.headDim, group = shape.heads / shape.kvHeads;
  // Key i of the packed panels is position base + i.
  const std::int64_t base = cache.firstPosition(), keys = firstPosition + tokens - base;
  const std::int64_t keyPanels = panelsFor(keys), valuePanels = panelsFor(dim);
  const std::int64_t keysPerHead = keyPanels * dim * kTileCols, valuesPerHead = valuePanels * keys * kTileCols;
  const auto packedKeys = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(shape.kvHeads * keysPerHead));
  const auto packedValues =
      std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(shape.kvHeads * valuesPerHead));
  // One step per panel of keys or of values, so that every thread packs
  // even when a single key-value head serves all the query heads.
  const std::int64_t panelsPerHead = keyPanels + valuePanels;
  pool.parallelFor(static_cast<std::size_t>(shape.kvHeads * panelsPerHead), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t task = begin; task < end; ++task) {
      const std::int64_t kvHead = static_cast<std::int64_t>(task) / panelsPerHead, column = kvHead * dim;
      const std::int64_t panel = static_cast<std::int64_t>(task) % panelsPerHead;
      if (panel < keyPanels) {
        const std::int64_t first = panel * kTileCols;
        foundation::packRowsAsColumns(cache.keyRow(base + first), std::min<std::int64_t>(kTileCols, keys - first),
                                      cache.rowStride(), column, dim,
                                      packedKeys.get() + kvHead * keysPerHead + panel * dim * kTileCols);
      } else {
        const std::int64_t first = (panel - keyPanels) * kTileCols;
        foundation::packColumns(cache.valueRow(base), keys, cache.rowStride(), column + first,
                                std::min<std::int64_t>(kTileCols, dim - first),
                                packedValues.get() + kvHead * valuesPerHead + first * keys);
      }
    }
  });

  // A block's rows are the group's query heads for consecutive tokens,
  // token by token, so that heads sharing keys share one product.
  const foundation::FloatKernels& floats = *kernels().floats;
  const int block = floats.tileRows;
  const std::int64_t rowsPerHead = tokens * group, blocks = (rowsPerHead + block - 1) / block;
  pool.parallelFor(static_cast<std::size_t>(shape.kvHeads * blocks), 1, [&](std::size_t begin, std::size_t end) {
    thread_local std::vector<float> x, scores, mixed;
    x.resize(static_cast<std::size_t>(block * dim));
    scores.resize(static_cast<std::size_t>(block * keyPanels * kTileCols));
    mixed.resize(static_cast<std::size_t>(block * valuePanels * kTileCols));
    const std::int64_t scoreStride = keyPanels * kTileCols, mixedStride = valuePanels * kTileCols;
    for (std::size_t task = begin; task < end; ++task) {
      const std::int64_t kvHead = static_cast<std::int64_t>(task) / blocks;
      const std::int64_t firstRow = static_cast<std::int64_t>(task) % blocks * block;
      const int rows = static_cast<int>(std::min<std::int64_t>(block, rowsPerHead - firstRow));
      const auto tokenOf = [&](int r) { return (firstRow + r) / group; };
      const auto headOf = [&](int r) { return kvHead * group + (firstRow + r) % group; };
      for (int r = 0; r < rows; ++r) {
        std::copy_n(queries + (tokenOf(r) * shape.heads + headOf(r)) * dim, dim, x.data() + r * dim);
      }
      // Keys [low, high] cover what every row of the block sees, from the
      // start of low's panel.
      const std::int64_t low = (firstVisible(cache, firstPosition + tokenOf(0)) - base) / kTileCols * kTileCols;
      const std::int64_t high = firstPosition + tokenOf(rows - 1) - base;
      const std::int64_t count = high + 1 - low;
      foundation::multiplyPanels(floats, x.data(), dim, rows, packedKeys.get() + kvHead * keysPerHead + low * dim,
                                 panelsFor(count), dim * kTileCols, dim, scores.data(), scoreStride);
      float totals[foundation::kMaxTileRows];
      for (int r = 0; r < rows; ++r) {
        const std::int64_t position = firstPosition + tokenOf(r);
        const std::int64_t from = firstVisible(cache, position) - base - low, to = position - base - low + 1;
        float* row = scores.data() + r * scoreStride;
        std::fill(row, row + from, 0.0f);
        std::fill(row + to, row + count, 0.0f);
        for (std::int64_t i = from; i < to; ++i) row[i] *= shape.scale;
        softmaxWeights(row + from, to - from, &totals[r]);
      }
      foundation::multiplyPanels(floats, scores.data(), scoreStride, rows,
                                 packedValues.get() + kvHead * valuesPerHead + low * kTileCols, valuePanels,
                                 keys * kTileCols, count, mixed.data(), mixedStride);
      for (int r = 0; r < rows; ++r) {
        const float* y = mixed.data() + r * mixedStride;
        float* target = out + (tokenOf(r) * shape.heads + headOf(r)) * dim;
        for (std::int64_t d = 0; d < dim; ++d) target[d] = y[d] / totals[r];
      }
    }
  });
}

}  // namespace tovrin::lm::engine
