// The gated delta rule in chunks of matrix products against the recurrence
// run one token at a time, on generated inputs for every kernel table: long
// runs with a partial last chunk, strong and weak decays, value heads
// sharing key heads, a state carried in from earlier tokens, and a run split
// over several calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "RandomValues.h"
#include "engine/DeltaRule.h"
#include "engine/Kernels.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::testing {
namespace {

using namespace engine;

// Inputs as a layer makes them: keys of unit length, queries of length
// 1/√Dk, β in (0, 1), and log decays spread over [lowest, highest].
struct Generated {
  std::vector<float> rows;  // per token: queries, keys, values
  std::vector<float> beta, logDecay;
  std::int64_t stride;

  Generated(const DeltaRuleShape& shape, std::int64_t tokens, float lowest, float highest, std::uint64_t seed)
      : stride(2 * shape.keyWidth() + shape.valueWidth()) {
    rows = randomValues(static_cast<std::size_t>(tokens * stride), seed);
    for (std::int64_t t = 0; t < tokens; ++t) {
      for (std::int64_t vector = 0; vector < 2 * shape.keyHeads; ++vector) {
        float* x = rows.data() + t * stride + vector * shape.keyDim;
        double squares = 0.0;
        for (std::int64_t i = 0; i < shape.keyDim; ++i) squares += static_cast<double>(x[i]) * x[i];
        const bool query = vector < shape.keyHeads;
        const double length = std::sqrt(squares) * (query ? std::sqrt(static_cast<double>(shape.keyDim)) : 1.0);
        for (std::int64_t i = 0; i < shape.keyDim; ++i) x[i] = static_cast<float>(x[i] / length);
      }
    }
    std::mt19937_64 random(seed + 1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::int64_t i = 0; i < tokens * shape.valueHeads; ++i) {
      beta.push_back(unit(random));
      logDecay.push_back(lowest + (highest - lowest) * unit(random));
    }
  }

  DeltaRuleInputs from(const DeltaRuleShape& shape, std::int64_t token) const {
    const float* row = rows.data() + token * stride;
    const std::int64_t gates = token * shape.valueHeads;
    return {row, row + shape.keyWidth(), row + 2 * shape.keyWidth(), stride, beta.data() + gates,
            logDecay.data() + gates};
  }
};

void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, const char* what) {
  float scale = 0.0f;
  for (float value : expected) scale = std::max(scale, std::fabs(value));
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_NEAR(actual[i], expected[i], 2e-5f * std::max(scale, 1.0f)) << what << " " << i;
  }
}

TEST(DeltaRuleTest, ChunksAgreeWithTheRecurrenceTokenByToken) {
  struct Case {
    const char* name;
    std::int64_t tokens, keyHeads, valueHeads, keyDim, valueDim;
    float lowestDecay, highestDecay;
    std::vector<std::int64_t> calls;  // tokens per call of the chunked form
  };
  // Decays from none to e^-30 a token: weak ones let the state build up
  // over hundreds of tokens, strong ones make a chunk forget its start.
  const Case cases[] = {
      {"two tokens", 2, 1, 1, 16, 16, -0.5f, 0.0f, {2}},
      {"one partial chunk", 37, 2, 4, 32, 32, -0.2f, -0.01f, {37}},
      {"long, weak decays", 300, 2, 4, 32, 48, -0.02f, 0.0f, {300}},
      {"long, strong decays", 200, 1, 2, 40, 24, -30.0f, -2.0f, {200}},
      {"decays of every size", 257, 2, 2, 64, 64, -12.0f, 0.0f, {257}},
      {"the real head sizes", 150, 2, 4, 128, 128, -0.3f, 0.0f, {150}},
      {"in several calls", 211, 2, 4, 32, 32, -0.1f, 0.0f, {64, 1, 70, 76}},
  };
  std::vector<const KernelTable*> tables{&portableKernels()};
  for (const KernelTable* table : {avx2Kernels(), avx512Kernels()}) {
    if (table != nullptr) tables.push_back(table);
  }
  ThreadPool pool(4);
  for (const KernelTable* table : tables) {
    const KernelOverride chosen(*table);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const DeltaRuleShape shape{c.keyHeads, c.keyDim, c.valueHeads, c.valueDim};
      const Generated in(shape, c.tokens, c.lowestDecay, c.highestDecay, 51);
      // A state carried in from earlier tokens.
      const std::vector<float> initial = randomValues(static_cast<std::size_t>(shape.valueWidth() * c.keyDim), 52);
      std::vector<float> plainState = initial, chunkState = initial;
      std::vector<float> plain(static_cast<std::size_t>(c.tokens * shape.valueWidth()));
      std::vector<float> chunks(plain.size(), NAN);
      deltaRuleByToken(shape, in.from(shape, 0), c.tokens, plainState.data(), plain.data(), pool);
      std::int64_t done = 0;
      for (std::int64_t count : c.calls) {
        deltaRuleInChunks(shape, in.from(shape, done), count, chunkState.data(),
                          chunks.data() + done * shape.valueWidth(), pool);
        done += count;
      }
      ASSERT_EQ(done, c.tokens);
      expectClose(chunks, plain, "output");
      expectClose(chunkState, plainState, "state");
    }
  }
}

}  // namespace
}  // namespace tovrin::lm::testing
