// Relative-position attention, computed in blocks of queries as matrix
// products, against its definition evaluated one score at a time in double
// precision, on every kernel table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/ThreadPool.h"
#include "parakeet/Attention.h"
#include "parakeet/Kernels.h"

namespace tovrin::speech::parakeet {
namespace {

std::vector<float> randomValues(std::size_t count, std::mt19937_64& random) {
  std::normal_distribution<float> normal;
  std::vector<float> values(count);
  for (float& v : values) v = normal(random);
  return values;
}

// score(i, j) = ((q_i + u)·k_j + (q_i + v)·p_{t−1−i+j}) / √size, softmax
// over j, then the weighted sum of the values, head by head.
std::vector<double> attentionByDefinition(const AttentionInput& in) {
  const std::int64_t t = in.frames, dim = in.dim, size = dim / in.heads;
  std::vector<double> out(static_cast<std::size_t>(t * dim));
  std::vector<double> scores(static_cast<std::size_t>(t));
  for (std::int64_t head = 0; head < in.heads; ++head) {
    const std::int64_t column = head * size;
    for (std::int64_t i = 0; i < t; ++i) {
      for (std::int64_t j = 0; j < t; ++j) {
        double score = 0;
        for (std::int64_t c = column; c < column + size; ++c) {
          const double q = in.query[i * dim + c];
          score += (q + in.biasU[c]) * in.key[j * dim + c] +
                   (q + in.biasV[c]) * in.positions[(t - 1 - i + j) * dim + c];
        }
        scores[static_cast<std::size_t>(j)] = score / std::sqrt(static_cast<double>(size));
      }
      const double largest = *std::max_element(scores.begin(), scores.end());
      double sum = 0;
      for (double& s : scores) sum += (s = std::exp(s - largest));
      for (std::int64_t j = 0; j < t; ++j) {
        for (std::int64_t c = column; c < column + size; ++c) {
          const double weight = scores[static_cast<std::size_t>(j)] / sum;
          out[static_cast<std::size_t>(i * dim + c)] += weight * in.value[j * dim + c];
        }
      }
    }
  }
  return out;
}

TEST(ParakeetAttention, BlocksOfQueriesGiveTheScoresOneAtATime) {
  std::vector<const KernelTable*> tables{&portableKernels()};
  if (const KernelTable* t = avx2Kernels()) tables.push_back(t);
  if (const KernelTable* t = avx512Kernels()) tables.push_back(t);
  ThreadPool pool(4);
  struct Shape {
    std::int64_t frames, dim, heads;
  };
  // One frame; fewer frames than a block; head sizes below, at and past a
  // panel; frames that leave a partial block and relative positions that
  // start inside a panel.
  for (const Shape& s : {Shape{1, 8, 2}, Shape{5, 32, 2}, Shape{37, 64, 4}, Shape{100, 24, 3}, Shape{129, 96, 2}}) {
    std::mt19937_64 random(static_cast<std::uint64_t>(s.frames * 1000 + s.dim));
    const auto rows = static_cast<std::size_t>(s.frames * s.dim);
    const std::vector<float> query = randomValues(rows, random), key = randomValues(rows, random),
                             value = randomValues(rows, random),
                             positions = randomValues(static_cast<std::size_t>((2 * s.frames - 1) * s.dim), random),
                             biasU = randomValues(static_cast<std::size_t>(s.dim), random),
                             biasV = randomValues(static_cast<std::size_t>(s.dim), random);
    const AttentionInput input{query.data(), key.data(), value.data(), positions.data(), biasU.data(),
                               biasV.data(), s.frames, s.dim, s.heads};
    const std::vector<double> expected = attentionByDefinition(input);
    for (const KernelTable* table : tables) {
      const KernelOverride use(*table);
      std::vector<float> out(rows, NAN);
      AttentionScratch scratch;
      relativeAttention(input, out.data(), scratch, pool);
      for (std::size_t i = 0; i < rows; ++i) {
        ASSERT_NEAR(out[i], expected[i], 1e-5)
            << table->name << " frames " << s.frames << " dim " << s.dim << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tovrin::speech::parakeet
