// The answer path on the process's CPU engine (lm::sharedRuntime()) with
// tiny random models of both architectures, written in the MLX layout with
// a byte-level tokenizer. The models write random bytes, so replies are
// checked for their shape, never their text.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TemporaryFolder.h"
#include "TinyModels.h"
#include "foundation/Cancellation.h"
#include "foundation/Json.h"
#include "notebookcore/EmbeddedMLX.h"
#include "notebookcore/LocalNotebookEngine.h"
#include "notebookcore/ModelCatalog.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookError.h"
#include "support/ErrorMessage.h"
#include "support/ModelFolderFixture.h"

namespace tovrin::notebookcore {
namespace {

using lm::testing::TinyArchitecture;
using testing::messageOf;

const std::string kContextExceeded =
    "These passages exceed the local context limit. Ask about fewer or shorter passages.";
const std::string kUnsupportedFormat =
    "The model returned an unsupported answer format. Your sources are safe; try again or select "
    "another local model.";

// lm::sharedRuntime() with a count of its loads and a record of the chat
// turns it was asked for. A load can
// be pointed at another folder than the one asked for: the library accepts
// a folder for a catalog model only when its configuration states that
// model's real sizes, which a tiny model cannot.
class CountingRuntime final : public lm::Runtime {
 public:
  std::shared_ptr<lm::ModelContainer> load(const std::filesystem::path& folder,
                                           const lm::TokenizerLoader& tokenizerLoader,
                                           std::stop_token stop) override {
    ++loads;
    return std::make_shared<Container>(
        engine_.load(loadInstead.value_or(folder), tokenizerLoader, std::move(stop)), turns);
  }
  std::int64_t activeMemoryBytes() const override { return engine_.activeMemoryBytes(); }
  std::int64_t cacheMemoryBytes() const override { return engine_.cacheMemoryBytes(); }
  void setCacheLimit(std::size_t bytes) override { engine_.setCacheLimit(bytes); }
  void clearCache() override { engine_.clearCache(); }

  std::optional<std::filesystem::path> loadInstead;
  int loads = 0;
  std::vector<std::vector<lm::ChatMessage>> turns;  // the messages of each

 private:
  class Container final : public lm::ModelContainer {
   public:
    Container(std::shared_ptr<lm::ModelContainer> model,
              std::vector<std::vector<lm::ChatMessage>>& turns)
        : model_(std::move(model)), turns_(turns) {}
    const lm::Tokenizer& tokenizer() const override { return model_->tokenizer(); }
    std::string generate(const std::vector<lm::ChatMessage>& messages,
                         const lm::GenerateParameters& parameters, const lm::Json& templateContext,
                         std::stop_token stop) override {
      turns_.push_back(messages);
      return model_->generate(messages, parameters, templateContext, std::move(stop));
    }

   private:
    std::shared_ptr<lm::ModelContainer> model_;
    std::vector<std::vector<lm::ChatMessage>>& turns_;
  };

  lm::Runtime& engine_ = lm::sharedRuntime();
};

// A tiny model whose turns never end on their own: no end token is named
// anywhere, so every reply runs to its token limit (or a stop request).
void writeEndlessModel(TinyArchitecture architecture, const std::filesystem::path& folder) {
  foundation::Json config = lm::testing::writeTinyModel(architecture, folder);
  config.erase("eos_token_id");
  config["text_config"].erase("eos_token_id");
  testing::writeFile(folder / "config.json", config.dump());
  foundation::Json tokenizerConfig =
      foundation::parseJson(testing::readWhole(folder / "tokenizer_config.json"));
  tokenizerConfig.erase("eos_token");
  testing::writeFile(folder / "tokenizer_config.json", tokenizerConfig.dump());
}

class CpuEngineTest : public ::testing::Test {
 protected:
  tovrin::testing::TemporaryFolder root;
  std::filesystem::path folder = root / "tiny";
  CountingRuntime runtime;
  EmbeddedMLX mlx{runtime};
};

class CpuEngineArchitectureTest : public CpuEngineTest,
                                  public ::testing::WithParamInterface<TinyArchitecture> {};

TEST_P(CpuEngineArchitectureTest, LoadsAFolderAnswersAndReusesTheModel) {
  lm::testing::writeTinyModel(GetParam(), folder);
  const std::int64_t idle = mlx.activeMemoryBytes();

  const std::string reply = mlx.generate("tiny", folder, "Answer briefly.", "What is here?", 24, {});
  // At most 24 tokens, the longest of which is "<|endoftext|>".
  EXPECT_LE(reply.size(), 24u * 13);
  EXPECT_EQ(mlx.loadedModelID(), "tiny");
  EXPECT_GT(mlx.activeMemoryBytes(), idle);  // the weights
  EXPECT_GT(mlx.cacheMemoryBytes(), 0);      // the finished turn's buffers

  mlx.generate("tiny", folder, "Answer briefly.", "And now?", 8, {});
  mlx.load("tiny", folder, {});  // not refused: the turns left the runtime idle
  EXPECT_EQ(runtime.loads, 1);
  EXPECT_EQ(runtime.turns.size(), 2u);

  mlx.unload();
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
  EXPECT_EQ(mlx.cacheMemoryBytes(), 0);
  EXPECT_EQ(mlx.activeMemoryBytes(), idle);
}

TEST_P(CpuEngineArchitectureTest, AStopFromAnotherThreadEndsTheReplyAndFreesTheRuntime) {
  writeEndlessModel(GetParam(), folder);
  mlx.load("tiny", folder, {});
  const std::int64_t loaded = mlx.activeMemoryBytes();

  std::stop_source stop;
  std::jthread stopper([&](std::stop_token own) {
    // The turn's caches and activations count as active memory once the
    // engine is working on the prompt.
    while (!own.stop_requested() && mlx.activeMemoryBytes() <= loaded) std::this_thread::yield();
    stop.request_stop();
  });
  EXPECT_THROW(mlx.generate("tiny", folder, "Answer.", "Go on.", 7000, stop.get_token()), Cancelled);
  stopper.join();

  EXPECT_EQ(runtime.turns.size(), 1u);
  EXPECT_EQ(mlx.activeMemoryBytes(), loaded);  // the turn's buffers were given back
  EXPECT_EQ(mlx.loadedModelID(), "tiny");
  EXPECT_FALSE(mlx.generate("tiny", folder, "Answer.", "Go on.", 4, {}).empty());
  EXPECT_EQ(runtime.loads, 1);
}

INSTANTIATE_TEST_SUITE_P(Architectures, CpuEngineArchitectureTest,
                         ::testing::Values(TinyArchitecture::Qwen35, TinyArchitecture::Gemma4),
                         [](const auto& info) { return lm::testing::architectureName(info.param); });

// The road of a question about two passages: the random first reply does
// not parse, the repair turn runs with the same passages, and its reply
// fails too, so the second parse's message is the answer's failure. The
// library's folder for the catalog model states that model's sizes and
// holds the tiny model's tokenizer, which the context check reads; the
// engine runs the tiny model in its place.
TEST_F(CpuEngineTest, AnUnreadableReplyGetsOneRepairTurnThenFails) {
  const std::string id = "qwen/qwen3.5-9b";
  writeEndlessModel(TinyArchitecture::Qwen35, folder);
  const std::filesystem::path installed = root / "Models" / ModelCatalog::find(id).folderName();
  testing::writeModelFolder(installed, testing::validModelFiles(ModelCatalog::find(id)));
  for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
    std::filesystem::copy_file(folder / name, installed / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  runtime.loadInstead = folder;
  LocalNotebookEngine engine(std::make_shared<ModelLibrary>(root / "Models"), mlx);

  const std::vector<EvidenceChunk> passages = {
      {foundation::Uuid::random(), foundation::Uuid::random(), "Harbour log", "page 1",
       "The boat is painted blue."},
      {foundation::Uuid::random(), foundation::Uuid::random(), "Harbour log", "page 2",
       "It sails on Sundays."}};
  std::vector<std::string> replies;
  const auto observer = [&](const std::string& reply) { replies.push_back(reply); };

  EXPECT_EQ(messageOf([&] { engine.answer("When does the blue boat sail?", passages, id, observer, {}); }),
            kUnsupportedFormat);
  EXPECT_EQ(replies.size(), 2u);
  for (const std::string& reply : replies) EXPECT_FALSE(reply.empty());
  ASSERT_EQ(runtime.turns.size(), 2u);
  EXPECT_EQ(runtime.loads, 1);
  const std::vector<lm::ChatMessage>& first = runtime.turns[0];
  const std::vector<lm::ChatMessage>& repair = runtime.turns[1];
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(repair.size(), 2u);
  EXPECT_TRUE(repair[0].content.starts_with(first[0].content + " Your previous response could not be validated."));
  EXPECT_EQ(repair[1].content, first[1].content);
  EXPECT_EQ(first[1].content,
            "QUESTION:\nWhen does the blue boat sail?\n\nSOURCE PASSAGES:\n"
            "[1] Harbour log \u2014 page 1\nThe boat is painted blue.\n\n"
            "[2] Harbour log \u2014 page 2\nIt sails on Sundays.");

  const std::vector<RuntimeModel> models = engine.runtimeModels();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].instances.size(), 1u);
  EXPECT_GT(models[0].allocatedBytes.value_or(0), 0u);
}

// The context check counts the tokens of the model's own tokenizer, in
// which each special-token text is one token however many bytes it has.
TEST_F(CpuEngineTest, TheContextCheckCountsTheModelsTokens) {
  lm::testing::writeTinyModel(TinyArchitecture::Qwen35, folder);
  auto repeat = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // "Answer." is 7 tokens.
  const std::string tooLong = repeat("<|im_end|>", 8192 - 128 - 16 - 7 + 1);
  EXPECT_EQ(messageOf([&] { mlx.generate("tiny", folder, "Answer.", tooLong, 16, {}); }),
            kContextExceeded);
  EXPECT_TRUE(runtime.turns.empty());

  // 10,000 bytes, but 1,000 tokens.
  EXPECT_NO_THROW(mlx.generate("tiny", folder, "Answer.", repeat("<|im_end|>", 1000), 16, {}));
  EXPECT_EQ(runtime.turns.size(), 1u);
}

}  // namespace
}  // namespace tovrin::notebookcore
