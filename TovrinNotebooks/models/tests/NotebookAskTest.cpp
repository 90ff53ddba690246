// Questions and summaries, answered by the real answer engine over a
// scripted language-model runtime.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/OperationContext.h"

namespace tovrin::notebooks {
namespace {

using testing::Gate;
using testing::spinUntil;

// Checks how asking a question or a summary changes the window model: which passages become
// evidence, what is saved as a message, and when the question field keeps its text. A test adds
// sources, chooses an engine, scripts the runtime's reply, calls ask() and waits in finish()
// before it reads the outcome, because the work goes on after ask() returns. The runtime records
// its turns, which tells whether a language model took part. Tests that act while an answer is
// being written hold the runtime at a Gate and open it before finish().
const char* const kQwen = "qwen/qwen3.5-9b";
const char* const kAnswerCitingOne = R"({"status":"answered","answer":"Approved in March [1].","citations":[1]})";

class NotebookAskTest : public testing::NotebookFixture {
 protected:
  NotebookAskTest() : NotebookFixture("Board") {}

  // Numbers titles, texts and locators from 1, so "Text" with a count of 2 gives "Text 1" on "Page
  // 1" and "Text 2" on "Page 2". The notebook must be without sources beforehand, because the wait
  // is for a total of exactly `count`.
  void addSources(int count, const std::string& text) {
    for (int number = 1; number <= count; ++number) {
      store_->addSource(notebook_, "source " + std::to_string(number), text + " " + std::to_string(number),
                        "Page " + std::to_string(number));
    }
    // The sources went straight into the store, so the model does not list them until it loads the
    // selection, and ask() refuses while its list is empty.
    model_->loadSelection();
    ASSERT_TRUE(spinUntil([&] { return model_->sources().size() == static_cast<std::size_t>(count); }));
  }

  // Installs the model and shows it in `models`.
  void useModel(const char* id) {
    installModel(id);
    model_->refreshModels();
    // The refresh ends some time after the call, so the model list has to be awaited before a test
    // relies on it.
    ASSERT_TRUE(spinUntil([&] { return model_->models().contains(id); }));
    model_->setEngineID(id);
  }

  // Asks "When was the budget approved?" with an installed model and returns
  // while the model writes its answer (one citing passage 1), held at `gate`.
  void askHeldAt(Gate& gate) {
    useModel(kQwen);
    // The hook keeps a reference to the caller's gate. The caller must open the gate and finish
    // the operation before the gate goes out of scope.
    runtime_.whileGenerating = [&gate] { gate.wait(); };
    runtime_.reply(kAnswerCitingOne);
    model_->setQuestion("When was the budget approved?");
    ASSERT_TRUE(model_->ask(false));
    // One waiter means the runtime has reached the hook: the engine is already chosen and the
    // answer is not yet delivered.
    ASSERT_TRUE(spinUntil([&] { return gate.waiting() == 1; }));
  }
};

TEST_F(NotebookAskTest, AQuestionWithSourceSearchIsAnsweredFromThePassagesAndSaved) {
  addSources(1, "The board approved the budget in March.");
  model_->setEngineID("source-search");
  model_->setTab("Notes");
  model_->setQuestion("  When was the budget approved?\n");
  QStringList statuses;
  QObject::connect(model_.get(), &NotebookModel::statusChanged, [&] { statuses << model_->status(); });
  ASSERT_TRUE(model_->ask(false));
  // Checked before finish(): the question is counted by the time ask() returns, not when the
  // answer arrives.
  EXPECT_EQ(queries_, 1);
  finish(*model_);
  EXPECT_TRUE(model_->error().isEmpty());
  EXPECT_EQ(statuses, QStringList({"Finding supporting passages…", ""}));
  ASSERT_EQ(model_->messages().size(), 1u);
  const auto& message = model_->messages()[0];
  EXPECT_EQ(message.question, "When was the budget approved?");
  EXPECT_EQ(message.notebookID, notebook_);
  EXPECT_FALSE(message.answer.empty());
  ASSERT_EQ(message.evidence.size(), 1u);
  EXPECT_EQ(message.evidence[0].sourceTitle, "source 1");
  EXPECT_TRUE(model_->question().isEmpty());
  EXPECT_EQ(model_->tab(), "Ask");
  // Source search builds its answer from the passages without a single turn of the language-model
  // runtime.
  EXPECT_TRUE(runtime_.turns.empty());
}

TEST_F(NotebookAskTest, ABlankQuestionOrANotebookWithoutSourcesStartsNothing) {
  model_->setQuestion("Anything?");
  // The question is valid here, so the refusal comes from the missing sources. The next line shows
  // that a summary needs sources too.
  EXPECT_FALSE(model_->ask(false));  // no sources
  EXPECT_FALSE(model_->ask(true));
  addSources(1, "Text");
  model_->setQuestion(" \n\t");
  EXPECT_FALSE(model_->ask(false));
  EXPECT_FALSE(model_->busy());
  EXPECT_EQ(queries_, 0);
}

TEST_F(NotebookAskTest, ASummaryUsesTheFirstSixExcerptsAndEmptiesTheQuestionField) {
  // "w w w …": one token per two characters for the test tokenizer, so six
  // excerpts fit the model's context.
  const std::string longText = notebookcore::testing::wordTokens(3000);
  // Nine sources, so that the six excerpts expected below are a limit and not simply everything
  // there is.
  addSources(9, longText);
  useModel(kQwen);
  EXPECT_TRUE(model_->canGenerate());
  runtime_.reply(kAnswerCitingOne);
  // A summary ignores this text: the message gets a fixed question instead, yet the field is
  // emptied on success as for a normal question.
  model_->setQuestion("typed but not asked");
  ASSERT_TRUE(model_->ask(true));
  finish(*model_);
  EXPECT_TRUE(model_->error().isEmpty()) << model_->error().toStdString();
  EXPECT_EQ(queries_, 1);
  ASSERT_EQ(model_->messages().size(), 1u);
  const auto& message = model_->messages()[0];
  EXPECT_EQ(message.question, "Summarize source excerpts");
  EXPECT_EQ(message.answer, "Approved in March [1].");
  ASSERT_EQ(message.evidence.size(), 6u);
  for (std::size_t index = 0; index < 6; ++index) {
    EXPECT_EQ(message.evidence[index].sourceID, model_->sources()[index].id);
    // An excerpt is the first 1600 characters. The number that addSources() puts at the end of
    // each text lies beyond the cut, so all six excerpts are equal. At two characters per token
    // that is about 800 tokens each, or 4800 together.
    EXPECT_EQ(message.evidence[index].text, longText.substr(0, 1600));
  }
  ASSERT_EQ(runtime_.turns.size(), 1u);
  EXPECT_NE(runtime_.turns[0].userText().find("Summarize the supplied excerpts"), std::string::npos);
  EXPECT_TRUE(model_->question().isEmpty());
}

TEST_F(NotebookAskTest, ASummaryNeedsAnInstalledModel) {
  addSources(2, "Text");
  useModel(kQwen);
  model_->setQuestion("kept");
  const std::string needsModel =
      "A generated summary needs a local model. You can still search your sources without one.";

  model_->setEngineID("source-search");
  // ask() accepts the request and the operation then fails, so the reason appears in error() and
  // not in the return value.
  ASSERT_TRUE(model_->ask(true));
  finish(*model_);
  EXPECT_EQ(model_->error().toStdString(), needsModel);

  // The model left the disk after the list was made: it is listed again.
  model_->setEngineID(kQwen);
  std::filesystem::remove_all(modelFolder(kQwen));
  ASSERT_TRUE(model_->ask(true));
  finish(*model_);
  EXPECT_EQ(model_->error().toStdString(), needsModel);
  EXPECT_TRUE(model_->messages().empty());
  // Neither failure clears the field, so the user can try again without retyping.
  EXPECT_EQ(model_->question(), "kept");
  EXPECT_TRUE(runtime_.turns.empty());
}

TEST_F(NotebookAskTest, ChangingTheEngineWhileAnAnswerIsWrittenDoesNotChangeIt) {
  addSources(1, "The board approved the budget in March.");
  Gate gate;
  // An ASSERT inside a helper ends just the helper. This wrapper ends the test as well, which
  // would otherwise go on with no answer in progress.
  ASSERT_NO_FATAL_FAILURE(askHeldAt(gate));
  // The running answer keeps the engine it started with: the scripted reply still arrives, from
  // one runtime turn.
  model_->setEngineID("source-search");
  gate.open();
  finish(*model_);
  ASSERT_EQ(model_->messages().size(), 1u);
  EXPECT_EQ(model_->messages()[0].answer, "Approved in March [1].");
  EXPECT_EQ(runtime_.turns.size(), 1u);
}

TEST_F(NotebookAskTest, AnEngineFailureIsShownAndNothingIsSaved) {
  addSources(1, "The board approved the budget in March.");
  useModel(kQwen);
  runtime_.fail("The model stopped unexpectedly.");
  model_->setQuestion("When was the budget approved?");
  ASSERT_TRUE(model_->ask(false));
  finish(*model_);
  EXPECT_EQ(model_->error(), "The model stopped unexpectedly.");
  EXPECT_TRUE(model_->messages().empty());
  EXPECT_EQ(model_->question(), "When was the budget approved?");
}

TEST_F(NotebookAskTest, CancellingWhileTheModelWritesSavesNothingAndShowsNothing) {
  addSources(1, "The board approved the budget in March.");
  Gate gate;
  ASSERT_NO_FATAL_FAILURE(askHeldAt(gate));
  // Cancelling before the gate opens makes sure the request to stop is in place when the scripted
  // reply comes through.
  model_->cancel();
  gate.open();
  finish(*model_);
  EXPECT_TRUE(model_->error().isEmpty());
  EXPECT_TRUE(model_->messages().empty());
  EXPECT_EQ(model_->question(), "When was the budget approved?");
}

TEST_F(NotebookAskTest, TheEngineLineAndCanGenerateFollowTheInstalledModels) {
  EXPECT_EQ(model_->connection(), "Source search ready · No model required");
  EXPECT_FALSE(model_->canGenerate());  // the default model is not installed
  useModel(kQwen);
  EXPECT_EQ(model_->connection(), "Embedded MLX ready on this computer");
  EXPECT_EQ(model_->models(), QStringList({kQwen}));
  EXPECT_TRUE(model_->canGenerate());
  model_->setEngineID("source-search");
  EXPECT_FALSE(model_->canGenerate());
  // Choosing a model is not enough: this one is not installed, so canGenerate() stays false just
  // as it does with source search.
  model_->setEngineID("google/gemma-4-e2b");
  EXPECT_FALSE(model_->canGenerate());
}

}  // namespace
}  // namespace tovrin::notebooks
