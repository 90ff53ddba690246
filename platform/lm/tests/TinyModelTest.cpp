// The two architectures on tiny models written in the MLX layout: loading
// through the folder path, cache consistency, chunked prompts, and
// agreement with an independent NumPy reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SafetensorsWriter.h"
#include "TemporaryFolder.h"
#include "TinyModels.h"
#include "engine/CpuRuntime.h"
#include "engine/Generator.h"
#include "engine/Kernels.h"
#include "engine/LanguageModel.h"
#include "engine/MemoryLedger.h"
#include "engine/ModelFactory.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::testing {
namespace {

using engine::LanguageModel;

class TinyModelTest : public ::testing::TestWithParam<TinyArchitecture> {
 protected:
  // Each test gets its own folder and a freshly loaded model. The config is kept so that a test
  // can write an altered copy back.
  void SetUp() override {
    config_ = writeTinyModel(GetParam(), folder_.path());
    model_ = engine::loadModelFolder(folder_.path(), config_, ledger_, pool_, {});
  }

  // Logits after each token, fed one at a time with the cache.
  std::vector<std::vector<float>> stepwiseLogits(const std::vector<TokenId>& tokens) const {
    // The state is created for the whole sequence, then carried through all the calls, so each
    // one-token call builds on the tokens before it.
    auto state = model_->newState(static_cast<std::int64_t>(tokens.size()));
    std::vector<std::vector<float>> result;
    for (TokenId token : tokens) {
      result.emplace_back(static_cast<std::size_t>(model_->vocabSize()));
      model_->forward(std::span<const TokenId>(&token, 1), *state, result.back().data());
    }
    return result;
  }

  // Feeds the tokens in pieces of at most step and returns the logits after the last one. Each
  // call overwrites the same buffer, so the earlier chunks' logits are dropped. The step must not
  // be zero, or start would never advance.
  std::vector<float> chunkedLogits(const std::vector<TokenId>& tokens, std::size_t step) const {
    auto state = model_->newState(static_cast<std::int64_t>(tokens.size()));
    std::vector<float> logits(static_cast<std::size_t>(model_->vocabSize()));
    for (std::size_t start = 0; start < tokens.size(); start += step) {
      // The last chunk takes what is left: 600 tokens in steps of 512 give 512 and then 88.
      const std::size_t count = std::min(step, tokens.size() - start);
      model_->forward(std::span<const TokenId>(tokens).subspan(start, count), *state, logits.data());
    }
    return logits;
  }

  // The bounds of the distribution are inclusive, hence the minus one. Ids stay below
  // kTinyDefinedTokens although the model's vocabulary is larger, and a fixed seed repeats the
  // same sequence within a build.
  static std::vector<TokenId> randomTokens(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<TokenId> pick(0, kTinyDefinedTokens - 1);
    std::vector<TokenId> tokens(count);
    for (TokenId& token : tokens) token = pick(random);
    return tokens;
  }

  // A fatal assertion returns from this helper only, so the calling test goes on after a mismatch;
  // the first differing logit ends the comparison.
  static void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      ASSERT_NEAR(actual[i], expected[i], tolerance) << "logit " << i;
    }
  }

  // Members are destroyed in reverse order, so the model goes first, while the ledger and pool it
  // was loaded with still exist and before the folder is removed.
  tovrin::testing::TemporaryFolder folder_;
  nlohmann::json config_;
  engine::MemoryLedger ledger_;
  ThreadPool pool_{4};
  std::unique_ptr<LanguageModel> model_;
};

TEST_P(TinyModelTest, PromptInStepsOf512MatchesTokenByToken) {
  const std::vector<TokenId> tokens = randomTokens(600, 3);
  const std::vector<std::vector<float>> stepwise = stepwiseLogits(tokens);
  expectClose(chunkedLogits(tokens, 512), stepwise.back(), 2e-3f);
  // A small step crosses many chunk borders (and the sliding window).
  const std::vector<TokenId> head(tokens.begin(), tokens.begin() + 40);
  // 40 tokens in steps of 7 make five full chunks and one of 5, against a sliding window of 8 in
  // the Gemma config. The stepwise row 39 serves as the expected value because logits after token
  // 40 cannot depend on later tokens.
  expectClose(chunkedLogits(head, 7), stepwise[39], 2e-3f);
}

TEST_P(TinyModelTest, CachedDecodingMatchesRecomputationFromScratch) {
  const std::vector<TokenId> tokens = randomTokens(24, 5);
  const std::vector<std::vector<float>> stepwise = stepwiseLogits(tokens);
  // The lengths lie on both sides of the Gemma window of 8, with 9 just past it.
  for (std::size_t length : {1u, 2u, 9u, 17u, 24u}) {
    const std::vector<TokenId> prefix(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(length));
    SCOPED_TRACE(length);
    // A step equal to the prefix length means one forward call on a new state, so nothing comes
    // from an earlier call; length 9 is checked against stepwise row 8.
    expectClose(chunkedLogits(prefix, prefix.size()), stepwise[length - 1], 2e-3f);
  }
}

TEST_P(TinyModelTest, PortableKernelsGiveTheSameLogits) {
  const std::vector<TokenId> tokens = randomTokens(30, 13);
  const std::vector<float> fast = chunkedLogits(tokens, 16);
  // The override object lives until the end of the test, so the fast logits have to be computed
  // before it is constructed. Both comparisons below then run under it, one in chunks of 16 and
  // 14, one token by token.
  const engine::KernelOverride portable(engine::portableKernels());
  expectClose(chunkedLogits(tokens, 16), fast, 2e-3f);
  expectClose(stepwiseLogits(tokens).back(), fast, 2e-3f);
}

TEST_P(TinyModelTest, AgreesWithTheNumPyReference) {
  const std::vector<TokenId> tokens = randomTokens(20, 11);
  // The script receives the model folder and then the token ids as arguments. Single quotes keep a
  // folder path with spaces together in the shell.
  std::string command = "/usr/bin/python3 " TOVRIN_TEST_SOURCE_DIR "/tests/reference/text_model_reference.py '" +
                        folder_.path().string() + "'";
  for (TokenId token : tokens) command += " " + std::to_string(token);
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 65536> buffer;
  // Reads until end of file before closing the pipe, since the JSON can exceed one buffer and the
  // script could not finish writing to a full pipe.
  for (std::size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), read);
  // Zero means the script exited normally with status 0; only then is its output worth parsing.
  ASSERT_EQ(::pclose(pipe), 0) << "the reference failed";
  const auto reference = nlohmann::json::parse(output).get<std::vector<std::vector<float>>>();

  const std::vector<std::vector<float>> stepwise = stepwiseLogits(tokens);
  ASSERT_EQ(reference.size(), stepwise.size());
  float largest = 0.0f;
  for (std::size_t t = 0; t < stepwise.size(); ++t) {
    for (std::size_t v = 0; v < stepwise[t].size(); ++v) {
      // Tracks the largest gap over all tokens and logits, so the recorded property shows how much
      // of the tolerance is used even when the test passes.
      largest = std::max(largest, std::fabs(stepwise[t][v] - reference[t][v]));
    }
    SCOPED_TRACE(t);
    expectClose(stepwise[t], reference[t], 2e-3f);
  }
  RecordProperty("largest_difference", std::to_string(largest));
}

TEST_P(TinyModelTest, GreedyGenerationThroughTheRuntimeIsDeterministic) {
  engine::CpuRuntime runtime(ledger_, pool_);
  const auto container = runtime.load(folder_.path(), loadTinyTokenizer, {});
  GenerateParameters parameters;
  parameters.temperature = 0.0f;
  parameters.maxTokens = 12;
  const std::vector<ChatMessage> messages{{"system", "Be brief."}, {"user", "Hello there"}};
  const std::string first = container->generate(messages, parameters, nlohmann::json::object(), {});
  const std::string second = container->generate(messages, parameters, nlohmann::json::object(), {});
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first.empty());
  EXPECT_GT(runtime.activeMemoryBytes(), 0);
  EXPECT_GT(runtime.cacheMemoryBytes(), 0);  // the finished reply's buffers
  runtime.clearCache();
  EXPECT_EQ(runtime.cacheMemoryBytes(), 0);
  // With a limit of zero the next reply must leave nothing cached, unlike the first replies, whose
  // buffers were still counted above.
  runtime.setCacheLimit(0);
  container->generate(messages, parameters, nlohmann::json::object(), {});
  EXPECT_EQ(runtime.cacheMemoryBytes(), 0);
}

// Rebuilds the reply by hand from its stages (template, token generation, decoding) and expects
// the container to give the same text. The fixture's model and the container's are loaded from the
// same folder, so greedy output can be compared exactly.
TEST_P(TinyModelTest, TheReplyIsTheDecodedContinuationOfTheTemplatedPrompt) {
  engine::CpuRuntime runtime(ledger_, pool_);
  const auto container = runtime.load(folder_.path(), loadTinyTokenizer, {});
  GenerateParameters parameters;
  parameters.temperature = 0.0f;
  parameters.maxTokens = 20;
  const nlohmann::json context{{"enable_thinking", false}};
  const std::vector<ChatMessage> messages{{"system", "Be brief."}, {"user", "Hello"}};
  const Tokenizer& tokenizer = container->tokenizer();
  const std::vector<TokenId> prompt = tokenizer.applyChatTemplate(messages, context);
  EXPECT_EQ(tokenizer.decode(prompt, false),
            "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHello<|im_end|>\n"
            "<|im_start|>assistant\n<think>\n\n</think>\n\n");

  engine::GenerationLimits limits;
  limits.stopTokens = {kTinyEndOfText, kTinyTurnEnd};
  // The mask has one flag per model id, 320 here, but the tiny tokenizer gives text to ids 0 to
  // 258 only, so the rest stay disallowed.
  limits.allowed.assign(static_cast<std::size_t>(model_->vocabSize()), false);
  std::fill_n(limits.allowed.begin(), kTinyDefinedTokens, true);
  const std::vector<TokenId> reply = engine::generateTokens(*model_, prompt, parameters, limits, {});
  EXPECT_EQ(container->generate(messages, parameters, context, {}), tokenizer.decode(reply, false));
}

TEST_P(TinyModelTest, StopsOnTheEndTokensOfConfigAndGenerationConfig) {
  engine::CpuRuntime runtime(ledger_, pool_);
  GenerateParameters parameters;
  parameters.temperature = 0.0f;
  parameters.maxTokens = 4;
  const std::vector<ChatMessage> messages{{"user", "Hello"}};
  // Loads the folder anew on every call, so that edits to the config files between calls take
  // effect.
  const auto reply = [&] {
    return runtime.load(folder_.path(), loadTinyTokenizer, {})->generate(messages, parameters, nlohmann::json::object(), {});
  };
  const std::string unstopped = reply();
  ASSERT_FALSE(unstopped.empty());
  const auto tokenizer = loadTinyTokenizer(folder_.path());
  engine::GenerationLimits limits;
  limits.allowed.assign(static_cast<std::size_t>(model_->vocabSize()), false);
  std::fill_n(limits.allowed.begin(), kTinyDefinedTokens, true);
  // Finds the token that the greedy reply starts with. Declaring it an end token must then empty
  // the reply, which proves that the setting was read.
  const TokenId first = engine::generateTokens(*model_, tokenizer->applyChatTemplate(messages, nlohmann::json::object()),
                                               parameters, limits, {})
                            .front();

  // This covers the list form of the setting; the config.json case below uses a single number.
  writeFile(folder_.path() / "generation_config.json", nlohmann::json{{"eos_token_id", {1, first}}}.dump());
  EXPECT_EQ(reply(), "");
  std::filesystem::remove(folder_.path() / "generation_config.json");
  EXPECT_EQ(reply(), unstopped);
  nlohmann::json config = config_;
  config["eos_token_id"] = first;
  writeFile(folder_.path() / "config.json", config.dump());
  EXPECT_EQ(reply(), "");
}

TEST_P(TinyModelTest, TheSharedRuntimeLoadsTheFolderAndAnswers) {
  Runtime& runtime = sharedRuntime();
  // The runtime is shared, so the final check compares with this starting value and not with zero.
  // The inner scope destroys the session and container first, which must release the model's
  // memory.
  const std::int64_t before = runtime.activeMemoryBytes();
  {
    const auto container = runtime.load(folder_.path(), loadTinyTokenizer, {});
    EXPECT_GT(runtime.activeMemoryBytes(), before);
    GenerateParameters parameters;
    parameters.maxTokens = 16;
    ChatSession session(container, "Answer.", parameters, nlohmann::json{{"enable_thinking", false}});
    EXPECT_NO_THROW(session.respond("What is here?", {}));
  }
  EXPECT_EQ(runtime.activeMemoryBytes(), before);
}

// The generator's names become part of the test names, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Architectures, TinyModelTest,
                         ::testing::Values(TinyArchitecture::Qwen35, TinyArchitecture::Gemma4),
                         [](const auto& info) { return architectureName(info.param); });

}  // namespace
}  // namespace tovrin::lm::testing
