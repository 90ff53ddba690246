// Sampling and the token loop: greedy and seeded sampling, the filters and
// penalties, stop tokens, the reply and context limits, cancellation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <set>
#include <stop_token>
#include <vector>

#include "TemporaryFolder.h"
#include "TinyModels.h"
#include "engine/Generator.h"
#include "engine/LanguageModel.h"
#include "engine/MemoryLedger.h"
#include "engine/ModelFactory.h"
#include "engine/Sampler.h"
#include "foundation/ThreadPool.h"
#include "foundation/Cancellation.h"

namespace tovrin::lm::testing {
namespace {

using engine::Sampler;
using ::testing::HasSubstr;

// Temperature 0 makes the sampler take the largest logit instead of drawing, so tests can compare
// whole replies token for token without fixing a seed. The other parameters keep their defaults,
// and each caller changes its own copy.
GenerateParameters greedy() {
  GenerateParameters parameters;
  parameters.temperature = 0.0f;
  return parameters;
}

// An empty allowed list permits every id, so 5.0 at id 3 wins. With id 3 masked out, 3.0 at id 1
// beats 2.0 at id 2. Both calls share one vector, so the second relies on the first leaving those
// logits in order.
TEST(SamplerTest, GreedyTakesTheLargestAllowedLogit) {
  std::vector<float> logits{0.1f, 3.0f, 2.0f, 5.0f};
  EXPECT_EQ(Sampler(greedy(), {}).next(logits, {}), 3);
  // Id 3 is padding the tokenizer does not define.
  EXPECT_EQ(Sampler(greedy(), {true, true, true, false}).next(logits, {}), 1);
}

TEST(SamplerTest, FiltersNarrowSamplingToTheTopToken) {
  // At temperature 1 these logits give id 1 a probability of about 0.50 and id 2 about 0.46, so
  // without a working filter 50 draws in a row would practically never all be id 1. Each change
  // alone must leave id 1: topK keeps one token, topP 0.01 is already covered by the first, and
  // minP 1 asks for the probability of the best.
  const std::vector<float> base{1.0f, 4.0f, 3.9f, 0.5f};
  for (const auto& change : std::vector<std::function<void(GenerateParameters&)>>{
           [](GenerateParameters& p) { p.topK = 1; }, [](GenerateParameters& p) { p.topP = 0.01f; },
           [](GenerateParameters& p) { p.minP = 1.0f; }}) {
    GenerateParameters parameters;
    parameters.temperature = 1.0f;
    change(parameters);
    Sampler sampler(parameters, {});
    for (int i = 0; i < 50; ++i) {
      // A fresh copy for each draw, because next may rewrite the logits it is given, as the
      // penalties do below.
      std::vector<float> logits = base;
      ASSERT_EQ(sampler.next(logits, {}), 1);
    }
  }
}

TEST(SamplerTest, SamplesEveryAllowedTokenInProportionAndRepeatsWithASeed) {
  GenerateParameters parameters;
  parameters.temperature = 1.0f;
  parameters.seed = 42;
  Sampler first(parameters, {true, true, false});
  Sampler second(parameters, {true, true, false});
  std::vector<int> counts(3, 0);
  for (int i = 0; i < 2000; ++i) {
    // Weights e^0 and e^ln 3 stand 1 to 3, so id 1 should come up 0.75 of the time. Over 2000
    // draws the standard deviation is about 0.01, which makes the 0.05 tolerance wide. Id 2 would
    // win nearly every draw if the mask were ignored.
    std::vector<float> a{0.0f, std::log(3.0f), 10.0f}, b = a;
    const TokenId token = first.next(a, {});
    ASSERT_EQ(token, second.next(b, {}));
    ++counts[static_cast<std::size_t>(token)];
  }
  EXPECT_EQ(counts[2], 0);
  EXPECT_NEAR(counts[1] / 2000.0, 0.75, 0.05);
}

TEST(SamplerTest, PenaltiesLowerTokensSeenRecently) {
  // Id 7 lies beyond the three logits, so the sampler has to pass over history it has no logit
  // for. Id 1 occurs twice, which tells penalties applied once per token from those applied per
  // occurrence.
  const std::vector<TokenId> history{7, 1, 1};
  GenerateParameters repetition = greedy();
  repetition.repetitionPenalty = 2.0f;
  std::vector<float> logits{0.0f, 4.0f, 3.0f};
  EXPECT_EQ(Sampler(repetition, {}).next(logits, history), 2);
  // Divided once, 4.0 / 2 = 2.0, although id 1 was seen twice; that drops it below the 3.0 of id
  // 2.
  EXPECT_FLOAT_EQ(logits[1], 2.0f);

  GenerateParameters presence = greedy();
  presence.presencePenalty = 1.5f;
  // The call before lowered logits[1] in place, so each penalty starts from restored values.
  // Presence subtracts once: 4.0 - 1.5 = 2.5.
  logits = {0.0f, 4.0f, 3.0f};
  EXPECT_EQ(Sampler(presence, {}).next(logits, history), 2);
  EXPECT_FLOAT_EQ(logits[1], 2.5f);

  GenerateParameters frequency = greedy();
  frequency.frequencyPenalty = 0.75f;
  frequency.frequencyContextSize = 2;  // sees 1 twice
  logits = {0.0f, 4.0f, 3.0f};
  EXPECT_EQ(Sampler(frequency, {}).next(logits, history), 2);
  // Frequency subtracts per occurrence in the window: 4.0 - 2 * 0.75 = 2.5.
  EXPECT_FLOAT_EQ(logits[1], 2.5f);
}

TEST(SamplerTest, RefusesParametersOutOfRange) {
  for (const auto& change : std::vector<std::function<void(GenerateParameters&)>>{
           [](GenerateParameters& p) { p.temperature = -1.0f; }, [](GenerateParameters& p) { p.topP = 0.0f; },
           [](GenerateParameters& p) { p.topK = -2; }, [](GenerateParameters& p) { p.minP = 2.0f; }}) {
    GenerateParameters parameters;
    change(parameters);
    // The constructor does the checking, so bad parameters fail before any logits exist.
    EXPECT_THROW(Sampler(parameters, {}), RuntimeError);
  }
}

class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto config = writeTinyModel(TinyArchitecture::Qwen35, folder_.path());
    model_ = engine::loadModelFolder(folder_.path(), config, ledger_, pool_, {});
  }

  // Runs the one loaded model from the full prompt. Tests compare the replies of several calls, so
  // nothing of one call may remain in the model for the next.
  std::vector<TokenId> run(const GenerateParameters& parameters, const engine::GenerationLimits& limits = {},
                           std::stop_token stop = {}) const {
    return engine::generateTokens(*model_, prompt_, parameters, limits, stop);
  }

  tovrin::testing::TemporaryFolder folder_;
  engine::MemoryLedger ledger_;
  ThreadPool pool_{2};
  // Declared after the folder, ledger and pool it is loaded with, so it is destroyed before them.
  std::unique_ptr<engine::LanguageModel> model_;
  // The length of 13 matters: the context test sizes its limits from it and expects it in the
  // error message.
  std::vector<TokenId> prompt_{257, 117, 115, 101, 114, 10, 72, 105, 258, 10, 257, 97, 10};
};

TEST_F(GeneratorTest, StopsAtTheReplyLimitOrBeforeAStopToken) {
  GenerateParameters parameters = greedy();
  parameters.maxTokens = 10;
  const std::vector<TokenId> reply = run(parameters);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(run(parameters), reply);

  engine::GenerationLimits limits;
  limits.stopTokens = {reply[4]};
  // A greedy reply can repeat itself, so reply[4] may already occur earlier. The expected reply
  // ends before its first occurrence, and the stop token itself is left out.
  const auto first = std::find(reply.begin(), reply.end(), reply[4]);
  EXPECT_EQ(run(parameters, limits), std::vector<TokenId>(reply.begin(), first));
}

TEST_F(GeneratorTest, PromptInSmallStepsGivesTheSameReply) {
  GenerateParameters parameters = greedy();
  parameters.maxTokens = 6;
  const std::vector<TokenId> reply = run(parameters);
  // At 3 tokens a step the prompt takes several passes, so the state each leaves behind must lead
  // to the same tokens as the default step.
  parameters.prefillStepSize = 3;
  EXPECT_EQ(run(parameters), reply);
}

TEST_F(GeneratorTest, NeverProducesTokensOutsideTheAllowedSet) {
  GenerateParameters parameters;
  parameters.temperature = 1.5f;
  parameters.seed = 3;
  parameters.maxTokens = 40;
  engine::GenerationLimits limits;
  // The mask has one entry per vocabulary id. The four ids set below are consecutive, so the range
  // check from 65 to 68 is a full membership check.
  limits.allowed.assign(static_cast<std::size_t>(model_->vocabSize()), false);
  for (TokenId id : {65, 66, 67, 68}) limits.allowed[static_cast<std::size_t>(id)] = true;
  for (TokenId token : run(parameters, limits)) EXPECT_THAT(token, ::testing::AllOf(::testing::Ge(65), ::testing::Le(68)));
}

TEST_F(GeneratorTest, AFullContextEndsTheReplyWithoutDroppingThePrompt) {
  GenerateParameters parameters = greedy();
  parameters.maxTokens = 10;
  const std::vector<TokenId> unbounded = run(parameters);
  parameters.maxKVSize = static_cast<int>(prompt_.size()) + 3;
  // Three generated tokens fit the context; the fourth is sampled from it.
  EXPECT_EQ(run(parameters), std::vector<TokenId>(unbounded.begin(), unbounded.begin() + 4));

  // One token too few for the prompt alone: the run must refuse it rather than cut the prompt
  // down.
  parameters.maxKVSize = static_cast<int>(prompt_.size()) - 1;
  try {
    run(parameters);
    FAIL() << "a prompt longer than the context was accepted";
  } catch (const RuntimeError& error) {
    EXPECT_THAT(error.what(), HasSubstr("The prompt of 13 tokens does not fit the model's context of 12 tokens."));
  }
}

TEST_F(GeneratorTest, ACancelledRequestThrowsCancelled) {
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(run(greedy(), {}, source.get_token()), Cancelled);
}

TEST_F(GeneratorTest, AStopRequestedWhileTheModelWritesEndsTheReply) {
  GenerateParameters parameters = greedy();
  parameters.maxTokens = 8000;  // far longer than the wait below
  std::stop_source source;
  // The thread is declared after source, so it is joined before source is destroyed and its
  // reference stays valid. A stop during the run throws Cancelled, so the caller gets no partial
  // reply.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    source.request_stop();
  });
  EXPECT_THROW(run(parameters, {}, source.get_token()), Cancelled);
}

TEST_F(GeneratorTest, RefusesAQuantizedCacheAndAnEmptyPrompt) {
  GenerateParameters parameters = greedy();
  parameters.kvBits = 4;
  EXPECT_THROW(run(parameters), RuntimeError);
  // Calls the generator directly because run always passes the fixture's prompt.
  EXPECT_THROW(engine::generateTokens(*model_, {}, greedy(), {}, {}), RuntimeError);
}

}  // namespace
}  // namespace tovrin::lm::testing
