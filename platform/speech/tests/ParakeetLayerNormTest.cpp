// The encoder's fused residual addition and layer norms against the same
// steps taken one whole pass at a time, and the norm itself against its
// definition in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/ThreadPool.h"
#include "parakeet/LayerNorm.h"

namespace tovrin::speech::parakeet {
namespace {

// Draws advance the caller's generator, so the order of calls fixes the data: swapping two calls,
// or adding one between them, changes the values that later calls return.
std::vector<float> randomValues(std::size_t count, float mean, float deviation, std::mt19937_64& random) {
  std::normal_distribution<float> normal(mean, deviation);
  std::vector<float> values(count);
  for (float& v : values) v = normal(random);
  return values;
}

// Compares bytes, not values: 0.0 and -0.0 count as different, and a NaN equals one with the same
// bits. The size test must come first so that memcmp stays inside both buffers.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ParakeetLayerNorm, NormalizesEachRowToItsDefinition) {
  std::mt19937_64 random(3);
  // Neither size divides evenly: 37 rows over 4 threads leave 1 over, and 203 columns leave 3 over
  // after groups of 8, so leftovers are covered too.
  const std::int64_t rows = 37, dim = 203;
  // Rows far from zero mean: the statistics must not lose the spread.
  const std::vector<float> x = randomValues(static_cast<std::size_t>(rows * dim), 300.0f, 2.0f, random);
  const std::vector<float> weight = randomValues(static_cast<std::size_t>(dim), 1.0f, 0.2f, random);
  const std::vector<float> bias = randomValues(static_cast<std::size_t>(dim), 0.0f, 0.2f, random);
  ThreadPool pool(4);
  std::vector<float> out(x.size());
  layerNorm(x.data(), rows, dim, {weight.data(), bias.data()}, out.data(), pool);
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* row = x.data() + r * dim;
    double mean = 0, variance = 0;
    for (std::int64_t i = 0; i < dim; ++i) mean += row[i];
    mean /= static_cast<double>(dim);
    // The variance divides by dim, not dim - 1, and is summed in double around a mean that is
    // already final.
    for (std::int64_t i = 0; i < dim; ++i) variance += (row[i] - mean) * (row[i] - mean) / static_cast<double>(dim);
    for (std::int64_t i = 0; i < dim; ++i) {
      // The 1e-5 sits inside the square root, which keeps the divisor above zero even for a row of
      // equal values.
      const double expected = (row[i] - mean) / std::sqrt(variance + 1e-5) * weight[i] + bias[i];
      // The tolerance is absolute near zero and grows with the value: 1e-4 for an expected 0, 4e-4
      // for an expected 3.
      ASSERT_NEAR(out[r * dim + i], expected, 1e-4 * (1 + std::fabs(expected))) << "row " << r << ", column " << i;
    }
  }
}

// The reference runs addition, final norm and next norm each over the whole matrix, on one thread.
// The fused call must give identical bits, so a change in the order of its float operations can
// fail here even if the result is just as accurate.
TEST(ParakeetLayerNorm, FusedAdditionAndNormsMatchSeparatePassesBitForBit) {
  struct Case {
    const char* name;
    std::int64_t rows;
    float scale;
    bool inPlace, next;
  };
  const Case cases[] = {
      {"half a feed-forward output, then the next module's norm", 101, 0.5f, false, true},
      {"a full module's output, then the next module's norm", 64, 1.0f, false, true},
      {"the layer's end: its final norm, then the next layer's first", 33, 0.5f, true, true},
      {"the last layer's end: its final norm only", 7, 0.5f, true, false},
      {"one row", 1, 1.0f, true, true},
  };
  const std::int64_t dim = 96;
  ThreadPool single(1), several(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding from the row count gives a case the same data wherever it stands in the table.
    std::mt19937_64 random(static_cast<std::uint64_t>(c.rows));
    const auto count = static_cast<std::size_t>(c.rows * dim);
    const std::vector<float> start = randomValues(count, 0.3f, 3.0f, random);
    const std::vector<float> delta = randomValues(count, 0.0f, 1.0f, random);
    const std::vector<float> finalWeight = randomValues(static_cast<std::size_t>(dim), 1.0f, 0.3f, random);
    const std::vector<float> finalBias = randomValues(static_cast<std::size_t>(dim), 0.0f, 0.3f, random);
    const std::vector<float> nextWeight = randomValues(static_cast<std::size_t>(dim), 1.0f, 0.3f, random);
    const std::vector<float> nextBias = randomValues(static_cast<std::size_t>(dim), 0.0f, 0.3f, random);
    const LayerNormWeights finalNorm{finalWeight.data(), finalBias.data()};
    const LayerNormWeights nextNorm{nextWeight.data(), nextBias.data()};

    // plainNormed starts as zeros and stays so when the case has no next norm. The later
    // comparison then requires the fused call to leave its zeroed output alone as well.
    std::vector<float> plainX = start, plainNormed(count);
    for (std::size_t i = 0; i < count; ++i) plainX[i] += c.scale * delta[i];
    // The final norm overwrites plainX, and the next norm reads that result, so these two steps
    // can't be swapped.
    if (c.inPlace) layerNorm(plainX.data(), c.rows, dim, finalNorm, plainX.data(), single);
    if (c.next) layerNorm(plainX.data(), c.rows, dim, nextNorm, plainNormed.data(), single);

    for (ThreadPool* pool : {&single, &several}) {
      // x is updated in place, so each pool needs a fresh copy of start; otherwise the second run
      // would add delta twice.
      std::vector<float> x = start, normed(count);
      // A null norm pointer turns that stage off, so c.inPlace and c.next select the stages here
      // just as the two ifs do for the reference.
      addAndNormalize(x.data(), delta.data(), c.scale, c.rows, dim, c.inPlace ? &finalNorm : nullptr,
                      c.next ? &nextNorm : nullptr, normed.data(), *pool);
      EXPECT_TRUE(sameBits(x, plainX)) << pool->size() << " threads";
      EXPECT_TRUE(sameBits(normed, plainNormed)) << pool->size() << " threads";
    }
  }
}

}  // namespace
}  // namespace tovrin::speech::parakeet
