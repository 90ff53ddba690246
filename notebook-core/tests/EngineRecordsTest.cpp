/*
 * Checks the small records around the engine: model names shown to the user, the test for local
 * models, the error text and the JSON form of an answer.
 */
#include <gtest/gtest.h>

#include "foundation/Json.h"
#include "notebookcore/GroundedAnswer.h"
#include "notebookcore/NotebookEngineModel.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace {
using foundation::dumpCompact;
using foundation::parseJson;

// An ID without an entry comes back unchanged. The match is case sensitive, so "Qwen/Qwen3.5-9B"
// is shown as it stands, and the empty ID stays empty.
TEST(NotebookEngineModel, DisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"source-search", "Source search"},     {"qwen/qwen3.5-9b", "Qwen3.5 9B"},
      {"google/gemma-4-e2b", "Gemma 4 E2B"},  {"google/gemma-4-e4b", "Gemma 4 E4B"},
      {"Qwen/Qwen3.5-9B", "Qwen/Qwen3.5-9B"}, {"", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(NotebookEngineModel::displayName(id), name) << id;
}

TEST(NotebookEngineModel, LocalModelsAreMatchedExactly) {
  EXPECT_TRUE(NotebookEngineModel::isLocalModel("google/gemma-4-e4b"));
  EXPECT_FALSE(NotebookEngineModel::isLocalModel("Google/gemma-4-e4b"));
  // Source search has a display name but runs no model, so it is not a local one.
  EXPECT_FALSE(NotebookEngineModel::isLocalModel("source-search"));
}

TEST(NotebookError, DescriptionIsTheMessage) {
  const NotebookError error("Choose a supported local model.");
  EXPECT_STREQ(error.what(), "Choose a supported local model.");
}

TEST(GroundedAnswer, JsonRoundTripAndStrictReading) {
  const GroundedAnswer answer{"A [1]", {1}};
  const std::string text = dumpCompact(answer.toJson());
  EXPECT_EQ(text, R"({"answer":"A [1]","citations":[1]})");
  EXPECT_EQ(GroundedAnswer::fromJson(parseJson(text)), answer);
  // Reading is stricter here than for model replies: a missing citations key throws, and so does
  // the string "1", which AnswerParser accepts.
  EXPECT_THROW(GroundedAnswer::fromJson(parseJson(R"({"answer":"A"})")), foundation::JsonError);
  EXPECT_THROW(GroundedAnswer::fromJson(parseJson(R"({"answer":"A","citations":["1"]})")),
               foundation::JsonError);
}

}  // namespace
}  // namespace tovrin::notebookcore
