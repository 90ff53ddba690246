// Excerpt selection and statement classification on the process's CPU
// engine with a tiny random model: its raw replies are random bytes, yet
// the schema-constrained replies parse and keep to the schema.
#include <gtest/gtest.h>

#include "ScriptedTextServices.h"
#include "TemporaryFolder.h"
#include "TinyModels.h"
#include "core/LocalTextProcessor.h"
#include "text/LocalSystemLanguageModel.h"

namespace tovrin::core {
namespace {

using lm::testing::TinyArchitecture;

// Runs the text tools on a model written to disk for each test. The members are built before SetUp
// writes the model files, so the model object is given a callback for the folder and nothing may
// ask for a reply before SetUp has run.
class TinyModelTextToolsTest : public ::testing::TestWithParam<TinyArchitecture> {
 protected:
  void SetUp() override { lm::testing::writeTinyModel(GetParam(), folder_.path()); }

  // The reply of the same model to the same turn without the schema filter.
  std::string rawReply(const std::string& instructions, const std::string& prompt, int maxTokens) {
    lm::GenerateParameters parameters;
    parameters.maxTokens = maxTokens;
    // Temperature 0 picks the likeliest token at each step, so the reply does not depend on
    // chance.
    parameters.temperature = 0;
    auto container = lm::sharedRuntime().load(folder_.path(), lm::testing::loadTinyTokenizer, {});
    return lm::ChatSession(container, instructions, parameters, lm::Json{{"enable_thinking", false}})
        .respond(prompt, {});
  }

  tovrin::testing::TemporaryFolder folder_;
  // The callback captures this, so the model must not be used after the fixture is gone. folder_
  // is declared first and therefore destroyed last.
  std::shared_ptr<text::LocalSystemLanguageModel> model_ = std::make_shared<text::LocalSystemLanguageModel>(
      [this] { return std::optional(folder_.path()); }, lm::sharedRuntime());
  LocalTextProcessor processor_{model_, std::make_shared<testing::ScriptedTranslation>()};
};

TEST_P(TinyModelTextToolsTest, SelectionKeepsToThePartsIds) {
  // The ids leave a gap between 4 and 9, so a reply that merely stays within the range, such as 5,
  // is caught.
  const std::string part = "[3] We ship on Friday.\n[4] Ana will test it.\n[9] Budget is open.";
  const SummaryReferences references = processor_.selectExcerpts(part, {});
  ASSERT_GE(references.highlights.size(), 1u);
  ASSERT_LE(references.highlights.size(), 8u);
  std::set<int> seen;
  for (int id : references.highlights) {
    EXPECT_TRUE(id == 3 || id == 4 || id == 9) << id;
    // insert().second is false for an id already seen. With three allowed ids and no repeats, a
    // passing list has at most three entries.
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
  // The last argument turns exceptions off, so bad input gives a discarded value. That the raw
  // reply is no JSON shows that the usable answer above comes from the schema filter and not from
  // the model.
  const nlohmann::json raw = nlohmann::json::parse(rawReply("Select.", part, 350), nullptr, false);
  EXPECT_TRUE(raw.is_discarded());
}

TEST_P(TinyModelTextToolsTest, ClassificationGivesFiveAnswers) {
  Recording recording = Recording::make("Tiny");
  recording.segments.push_back(TranscriptSegment::make(0, 1, "Audio", "I will send the report."));
  const std::set<AnalysisSection> all(kAllAnalysisSections.begin(), kAllAnalysisSections.end());
  const MeetingAnalysis analysis = processor_.analyze(recording, AnalysisOptions{false, all}, [](const std::string&) {}, {});
  // Random weights may assign the statement to no section, so the list can be empty; any entry
  // that does appear must quote the segment word for word.
  for (const AnalysisEntry& entry : analysis.entries) EXPECT_EQ(entry.text, "I will send the report.");
  const nlohmann::json raw =
      nlohmann::json::parse(rawReply("Classify.", "<statement>\nI will send the report.\n</statement>", 200), nullptr,
                            false);
  EXPECT_TRUE(raw.is_discarded());
}

// Each TEST_P above runs once per architecture. The names returned here become part of the test
// names, so they must be unique and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Architectures, TinyModelTextToolsTest,
                         ::testing::Values(TinyArchitecture::Qwen35, TinyArchitecture::Gemma4),
                         [](const auto& info) { return lm::testing::architectureName(info.param); });

}  // namespace
}  // namespace tovrin::core
