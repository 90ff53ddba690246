/*
 * Checks the layer that holds at most one loaded model and runs one turn at a time, using a
 * scripted runtime instead of a real engine. A test queues replies or failures, calls the layer,
 * and then reads what the runtime recorded: loads, turns, the cache limit and cache clears.
 * Generating loads the model when it is not the current one, checks that the prompt fits and then
 * runs the turn. Several tests end with another call, because a busy state left behind by a failed
 * or cancelled turn would refuse it.
 */
#include "notebookcore/EmbeddedMLX.h"

#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "foundation/Cancellation.h"
#include "notebookcore/NotebookError.h"
#include "support/ErrorMessage.h"
#include "support/ScriptedRuntime.h"
#include "TemporaryFolder.h"
#include "support/TestModelFolder.h"

namespace tovrin::notebookcore {
namespace {

using testing::messageOf;
using testing::ScriptedRuntime;
using testing::wordTokens;

const std::string kFinishFirst = "Finish the current model task first.";
const std::string kAnotherTask = "Another model task is running. Try again shortly.";
const std::string kContextExceeded =
    "These passages exceed the local context limit. Ask about fewer or shorter passages.";

class EmbeddedMLXTest : public ::testing::Test {
 protected:
  // Runs after the members below are built, so both paths already point into the temporary folder.
  // Each folder gets tokenizer files, without which a load is refused.
  EmbeddedMLXTest() {
    testing::writeTokenizerFolder(modelA);
    testing::writeTokenizerFolder(modelB);
  }

  // Passes the token of the fixture's stop source. Once a test has requested a stop, further calls
  // through this helper are cancelled too.
  std::string generate(const std::string& id, const std::filesystem::path& folder,
                       const std::string& system = "w", const std::string& user = " w",
                       int maxTokens = 1400) {
    return mlx.generate(id, folder, system, user, maxTokens, stop.get_token());
  }

  // The order of the members matters: the paths are built from root, and mlx works on runtime,
  // which must therefore be created first and destroyed last.
  tovrin::testing::TemporaryFolder root;
  std::filesystem::path modelA = root / "a";
  std::filesystem::path modelB = root / "b";
  ScriptedRuntime runtime;
  EmbeddedMLX mlx{runtime};
  std::stop_source stop;
};

TEST_F(EmbeddedMLXTest, StartsEmpty) {
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
  EXPECT_TRUE(runtime.loads.empty());
}

// Both turns name the same model, so the second must not load it again. The load also sets the
// cache limit to 256 MiB.
TEST_F(EmbeddedMLXTest, ReusesTheLoadedModel) {
  runtime.reply("first");
  runtime.reply("second");
  EXPECT_EQ(generate("a", modelA), "first");
  EXPECT_EQ(generate("a", modelA), "second");
  EXPECT_EQ(runtime.loads.size(), 1u);
  EXPECT_EQ(mlx.loadedModelID(), "a");
  EXPECT_EQ(runtime.cacheLimit, 256u * 1024 * 1024);
}

TEST_F(EmbeddedMLXTest, EachTurnIsAFreshConversationWithFixedParameters) {
  runtime.reply("one");
  runtime.reply(" two ");
  generate("a", modelA, "Be brief.", "First?", 120);
  // The reply comes back with its outer spaces, so trimming is left to the caller.
  EXPECT_EQ(generate("a", modelA, "Be brief.", "Second?", 1400), " two ");

  ASSERT_EQ(runtime.turns.size(), 2u);
  const auto& turn = runtime.turns[1];
  // Two messages, not four: nothing of the first question or its reply is carried into the second
  // turn.
  ASSERT_EQ(turn.messages.size(), 2u);
  EXPECT_EQ(turn.messages[0].role, "system");
  EXPECT_EQ(turn.messages[0].content, "Be brief.");
  EXPECT_EQ(turn.messages[1].role, "user");
  EXPECT_EQ(turn.messages[1].content, "Second?");
  EXPECT_EQ(turn.templateContext, lm::Json({{"enable_thinking", false}}));
  EXPECT_EQ(runtime.turns[0].parameters.maxTokens, 120);

  const lm::GenerateParameters& p = turn.parameters;
  EXPECT_EQ(p.maxTokens, 1400);
  // The same 8192 tokens that the context check below measures the prompt and reply against.
  EXPECT_EQ(p.maxKVSize, 8192);
  EXPECT_EQ(p.kvBits, std::nullopt);
  EXPECT_EQ(p.kvGroupSize, 64);
  EXPECT_EQ(p.quantizedKVStart, 0);
  EXPECT_FLOAT_EQ(p.temperature, 0.2f);
  EXPECT_FLOAT_EQ(p.topP, 1.0f);
  EXPECT_EQ(p.topK, 0);
  EXPECT_FLOAT_EQ(p.minP, 0.0f);
  EXPECT_EQ(p.seed, std::nullopt);
  EXPECT_EQ(p.repetitionPenalty, std::nullopt);
  EXPECT_EQ(p.repetitionContextSize, 20);
  EXPECT_EQ(p.presencePenalty, std::nullopt);
  EXPECT_EQ(p.presenceContextSize, 20);
  EXPECT_EQ(p.frequencyPenalty, std::nullopt);
  EXPECT_EQ(p.frequencyContextSize, 20);
  EXPECT_EQ(p.prefillStepSize, 512);
}

TEST_F(EmbeddedMLXTest, AnotherModelReplacesTheLoadedOne) {
  runtime.reply("a");
  runtime.reply("b");
  generate("a", modelA);
  int clearsBefore = runtime.cacheClears;
  EXPECT_EQ(generate("b", modelB), "b");
  EXPECT_EQ(mlx.loadedModelID(), "b");
  // Exactly one clear belongs to the switch, when the old model is dropped.
  EXPECT_EQ(runtime.cacheClears, clearsBefore + 1);
  ASSERT_EQ(runtime.loads.size(), 2u);
  EXPECT_EQ(runtime.loads[1], modelB);
}

// The old model is given up before the new one is read, so after a failed load neither is there.
// The scripted error stays set, which makes the attempt to load "a" again fail as well.
TEST_F(EmbeddedMLXTest, FailedLoadLeavesTheRuntimeEmpty) {
  runtime.reply("a");
  generate("a", modelA);
  runtime.loadError = "These weights cannot be read.";
  EXPECT_EQ(messageOf([&] { generate("b", modelB); }), "These weights cannot be read.");
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
  EXPECT_EQ(messageOf([&] { mlx.load("a", modelA, {}); }), "These weights cannot be read.");
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
}

// One point on either side of the limit, with promptTokens covering the system and user text
// together.
struct ContextCase {
  int maxTokens;
  std::size_t promptTokens;
  bool fits;
};

class EmbeddedMLXContextTest : public EmbeddedMLXTest,
                               public ::testing::WithParamInterface<ContextCase> {};

// A reserve of 128 tokens is kept besides prompt and reply. 6664 + 1400 + 128 is exactly 8192 and
// fits, while 6665 is one too many; with a reply of 120 the limit moves to 7944.
TEST_P(EmbeddedMLXContextTest, PromptPlusReplyPlusReserveMustFit) {
  const ContextCase& c = GetParam();
  // System and user text are counted together: "w" + " w" * (n - 1).
  std::string user = wordTokens(c.promptTokens).substr(1);
  // Queued only when the turn will run, because a refused prompt would leave the reply for the
  // next call.
  if (c.fits) runtime.reply("ok");
  std::string outcome = messageOf([&] { generate("a", modelA, "w", user, c.maxTokens); });
  EXPECT_EQ(outcome, c.fits ? "(no error)" : kContextExceeded);
  // Busy is clear again either way.
  runtime.reply("after");
  EXPECT_EQ(generate("a", modelA, "w", " w", 120), "after");
}

INSTANTIATE_TEST_SUITE_P(Limits, EmbeddedMLXContextTest,
                         ::testing::Values(ContextCase{1400, 6664, true},
                                           ContextCase{1400, 6665, false},
                                           ContextCase{120, 7944, true},
                                           ContextCase{120, 7945, false}),
                         [](const auto& info) {
                           return "Reply" + std::to_string(info.param.maxTokens) + "Prompt" +
                                  std::to_string(info.param.promptTokens);
                         });

TEST_F(EmbeddedMLXTest, RefusesOverlappingModelWork) {
  runtime.reply("a");
  generate("a", modelA);
  std::string unload, load, second, otherUnload;
  // Runs in the middle of the turn, while the layer is busy. Unloading or loading is refused with
  // one message and a second turn with another, but unloadIfLoaded("b") has nothing to do, since
  // "a" is loaded, and so does not complain.
  runtime.whileGenerating = [&] {
    unload = messageOf([&] { mlx.unload(); });
    load = messageOf([&] { mlx.load("b", modelB, {}); });
    second = messageOf([&] { mlx.generate("a", modelA, "w", " w", 120, {}); });
    otherUnload = messageOf([&] { mlx.unloadIfLoaded("b"); });
  };
  runtime.reply("done");
  EXPECT_EQ(generate("a", modelA), "done");
  EXPECT_EQ(unload, kFinishFirst);
  EXPECT_EQ(load, kFinishFirst);
  EXPECT_EQ(second, kAnotherTask);
  EXPECT_EQ(otherUnload, "(no error)");
  EXPECT_EQ(mlx.loadedModelID(), "a");
  EXPECT_EQ(runtime.loads.size(), 1u);
}

// Unloading with no model is allowed. unloadIfLoaded acts only on a matching ID, so "b" leaves "a"
// in place.
TEST_F(EmbeddedMLXTest, UnloadDropsTheModelAndIsFineWhenEmpty) {
  EXPECT_NO_THROW(mlx.unload());
  mlx.load("a", modelA, {});
  EXPECT_EQ(mlx.loadedModelID(), "a");
  mlx.unloadIfLoaded("b");
  EXPECT_EQ(mlx.loadedModelID(), "a");
  int clearsBefore = runtime.cacheClears;
  mlx.unloadIfLoaded("a");
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
  EXPECT_EQ(runtime.cacheClears, clearsBefore + 1);
}

// The stop arrives during the turn, so the finished reply must be thrown away. The model itself
// stays loaded.
TEST_F(EmbeddedMLXTest, CancelledGenerationReturnsNothingAndClearsBusy) {
  runtime.whileGenerating = [&] {
    stop.request_stop();
  };
  runtime.reply("never shown");
  EXPECT_THROW(generate("a", modelA), Cancelled);
  EXPECT_EQ(mlx.loadedModelID(), "a");
  runtime.reply("next");
  // Uses an empty stop token, because the fixture's source stays stopped for good.
  EXPECT_EQ(mlx.generate("a", modelA, "w", " w", 120, {}), "next");
}

TEST_F(EmbeddedMLXTest, RuntimeErrorsPassThroughAndClearBusy) {
  runtime.fail("The model stopped unexpectedly.");
  EXPECT_EQ(messageOf([&] { generate("a", modelA); }), "The model stopped unexpectedly.");
  EXPECT_EQ(mlx.loadedModelID(), "a");
  // Unloading is refused during a turn, so its success shows that the failure cleared the busy
  // state.
  EXPECT_NO_THROW(mlx.unload());
}

// A negative reading from the runtime is reported as 0, and a positive one is passed on unchanged.
TEST_F(EmbeddedMLXTest, MemoryFiguresAreNeverNegative) {
  runtime.activeBytes = -5;
  runtime.cacheBytes = 7;
  EXPECT_EQ(mlx.activeMemoryBytes(), 0);
  EXPECT_EQ(mlx.cacheMemoryBytes(), 7);
}

// The missing file is noticed only after "a" has been dropped, so the layer ends up empty.
// Generating takes the same load path and gives the same message.
TEST_F(EmbeddedMLXTest, FolderWithoutTokenizerConfigurationCannotBeLoaded) {
  mlx.load("a", modelA, {});
  std::filesystem::remove(modelB / "tokenizer_config.json");
  std::string expected = lm::missingTokenizerConfig(modelB).what();
  EXPECT_EQ(messageOf([&] { mlx.load("b", modelB, {}); }), expected);
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
  EXPECT_EQ(messageOf([&] { generate("b", modelB); }), expected);
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
}

}  // namespace
}  // namespace tovrin::notebookcore
