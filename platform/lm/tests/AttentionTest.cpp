// Attention over a layer's cache against a double-precision softmax
// reference: a single token's keys split into chunks and its groups' heads
// into slices across threads, a prompt's tokens one item each, grouped
// key-value heads and sliding windows; and prompt attention in blocks of
// queries against one query at a time on every kernel table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "RandomValues.h"
#include "engine/Attention.h"
#include "engine/KVCache.h"
#include "engine/Kernels.h"
#include "engine/MemoryLedger.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::testing {
namespace {

using namespace engine;

// out[t][h] = Σ_i softmax_i(scale·q·k_i)·v_i over the keys query t sees.
std::vector<double> reference(const std::vector<float>& queries, std::int64_t tokens, std::int64_t firstPosition,
                              const KVCache& cache, const AttentionShape& shape) {
  const std::int64_t dim = shape.headDim, group = shape.heads / shape.kvHeads;
  std::vector<double> out(queries.size(), 0.0);
  for (std::int64_t t = 0; t < tokens; ++t) {
    const std::int64_t position = firstPosition + t;
    std::int64_t first = cache.firstPosition();
    if (cache.window() > 0) first = std::max(first, position - cache.window() + 1);
    for (std::int64_t head = 0; head < shape.heads; ++head) {
      const float* q = queries.data() + (t * shape.heads + head) * dim;
      const std::int64_t offset = head / group * dim;
      std::vector<double> scores;
      for (std::int64_t p = first; p <= position; ++p) {
        double dot = 0.0;
        for (std::int64_t d = 0; d < dim; ++d) dot += static_cast<double>(q[d]) * cache.keyRow(p)[offset + d];
        scores.push_back(dot * shape.scale);
      }
      const double top = *std::max_element(scores.begin(), scores.end());
      double total = 0.0;
      for (double& score : scores) total += (score = std::exp(score - top));
      for (std::int64_t p = first; p <= position; ++p) {
        for (std::int64_t d = 0; d < dim; ++d) {
          out[static_cast<std::size_t>((t * shape.heads + head) * dim + d)] +=
              scores[static_cast<std::size_t>(p - first)] / total * cache.valueRow(p)[offset + d];
        }
      }
    }
  }
  return out;
}

// Tokens attending after `cached` earlier positions, in a window of
// `window` positions (0: all), with heads sharing kvHeads key-value heads.
struct AttentionCase {
  const char* name;
  std::int64_t tokens, cached, window, heads, kvHeads, headDim;
};

TEST(AttentionTest, MatchesTheSoftmaxReference) {
  // A single token over keys too few to share out; over many (a chunk per
  // thread, or per thread and key-value head); over few keys, with a
  // group's heads in slices across threads (evenly or not, with or without
  // chunks of keys); a prompt; sliding windows that hide part of the cache.
  const AttentionCase cases[] = {{"one token, few keys", 1, 40, 0, 4, 2, 32},
                        {"one token, many keys", 1, 700, 0, 8, 1, 32},
                        {"grouped heads", 1, 500, 0, 8, 2, 32},
                        {"heads in slices", 1, 60, 0, 8, 1, 256},
                        {"uneven slices", 1, 100, 0, 6, 1, 128},
                        {"slices and chunks", 1, 150, 0, 8, 1, 64},
                        {"sliding window", 1, 900, 300, 4, 1, 64},
                        {"prompt", 37, 100, 0, 4, 2, 32},
                        {"prompt in a window", 37, 100, 50, 4, 1, 32}};
  MemoryLedger ledger;
  ThreadPool pool(4);
  for (const AttentionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AttentionShape shape{c.heads, c.kvHeads, c.headDim, 0.3f};
    const std::int64_t width = c.kvHeads * shape.headDim;
    KVCache cache(ledger, width, c.cached + c.tokens, c.window);
    const std::int64_t rows = c.cached + c.tokens;
    const std::vector<float> keys = randomValues(static_cast<std::size_t>(rows * width), 31);
    const std::vector<float> values = randomValues(static_cast<std::size_t>(rows * width), 32);
    cache.append(keys.data(), values.data(), rows);
    const std::vector<float> queries = randomValues(static_cast<std::size_t>(c.tokens * c.heads * c.headDim), 33);
    std::vector<float> out(queries.size());
    attend(queries.data(), c.tokens, c.cached, cache, shape, out.data(), pool);
    const std::vector<double> expected = reference(queries, c.tokens, c.cached, cache, shape);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-5) << "element " << i;
  }
}

// Each slice computes its heads as the whole group would: the same numbers
// whether the heads run on one thread or several.
TEST(AttentionTest, SlicesOfAGroupGiveTheNumbersOfTheWholeGroup) {
  const AttentionShape shape{8, 1, 256, 0.1f};
  const std::int64_t keys = 60;
  MemoryLedger ledger;
  KVCache cache(ledger, shape.headDim, keys, 0);
  const std::vector<float> rows = randomValues(static_cast<std::size_t>(keys * shape.headDim), 51);
  cache.append(rows.data(), rows.data(), keys);
  const std::vector<float> queries = randomValues(static_cast<std::size_t>(shape.heads * shape.headDim), 52);
  std::vector<float> alone(queries.size()), shared(queries.size());
  ThreadPool one(1), several(4);
  attend(queries.data(), 1, keys - 1, cache, shape, alone.data(), one);
  attend(queries.data(), 1, keys - 1, cache, shape, shared.data(), several);
  EXPECT_EQ(alone, shared);
}

TEST(AttentionTest, BlocksOfQueriesAgreeWithOneQueryAtATime) {
  // Token counts and head groups that leave the last block of a tile
  // partial, head sizes that fill part of a value panel, keys that start
  // mid-panel behind a window, and a chunk after a cached prefix.
  const AttentionCase cases[] = {{"two tokens", 2, 0, 0, 1, 1, 16},
                        {"a partial block", 13, 0, 0, 3, 1, 40},
                        {"grouped heads", 50, 7, 0, 8, 2, 64},
                        {"after a cached prefix", 33, 150, 0, 4, 4, 24},
                        {"window shorter than the chunk", 70, 0, 19, 4, 2, 32},
                        {"window over a cached prefix", 41, 90, 37, 6, 3, 48}};
  std::vector<const KernelTable*> tables{&portableKernels()};
  for (const KernelTable* table : {avx2Kernels(), avx512Kernels()}) {
    if (table != nullptr) tables.push_back(table);
  }
  MemoryLedger ledger;
  ThreadPool pool(4);
  for (const KernelTable* table : tables) {
    const KernelOverride chosen(*table);
    for (const AttentionCase& c : cases) {
      SCOPED_TRACE(c.name);
      const AttentionShape shape{c.heads, c.kvHeads, c.headDim, 0.2f};
      const std::int64_t width = c.kvHeads * c.headDim, rows = c.cached + c.tokens;
      KVCache cache(ledger, width, c.window > 0 ? c.window - 1 + c.tokens : rows, c.window);
      const std::vector<float> keys = randomValues(static_cast<std::size_t>(rows * width), 41);
      const std::vector<float> values = randomValues(static_cast<std::size_t>(rows * width), 42);
      // The prefix first, then the chunk, as a model appends them: a window
      // cache then drops the rows the chunk cannot see.
      cache.append(keys.data(), values.data(), c.cached);
      cache.append(keys.data() + c.cached * width, values.data() + c.cached * width, c.tokens);
      const std::vector<float> queries = randomValues(static_cast<std::size_t>(c.tokens * c.heads * c.headDim), 43);
      std::vector<float> blocks(queries.size()), single(queries.size());
      attendInBlocks(queries.data(), c.tokens, c.cached, cache, shape, blocks.data(), pool);
      attendEachQuery(queries.data(), c.tokens, c.cached, cache, shape, single.data(), pool);
      for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_NEAR(blocks[i], single[i], 1e-5f) << "element " << i;
    }
  }
}

}  // namespace
}  // namespace tovrin::lm::testing
