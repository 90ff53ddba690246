/*
 * Follows a question from the notebook store through the engine to a scripted model and back. The
 * engine searches the notebook first; without a usable model it lists the passages found, and with
 * one it builds a prompt from them and parses the reply. If the search finds nothing, one extra
 * turn asks the model for keywords and the search is repeated. A reply that cannot be validated
 * gets a single repair turn. The later tests cover the model list, loading, downloads and import,
 * which share the same library and runtime.
 */
#include "notebookcore/LocalNotebookEngine.h"

#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Cancellation.h"
#include "notebookcore/ModelCatalog.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookError.h"
#include "notebookcore/NotebookStore.h"
#include "support/ErrorMessage.h"
#include "support/ScriptedRuntime.h"
#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "support/TestModelFolder.h"

namespace tovrin::notebookcore {
namespace {

using testing::messageOf;
using testing::ScriptedRuntime;

const std::string kQwen = "qwen/qwen3.5-9b";
const std::string kInsufficient =
    "I could not find enough evidence in the retrieved passages to answer this question. This "
    "does not establish that the information is absent from every source.";
const std::string kNoAnswer = "The local model returned no answer. Try again.";
// System text of the keyword turn. It is compared whole, so any change to the prompt in the engine
// must be made here too.
const std::string kKeywordPrompt =
    "Return only 6 short search keywords in English and Portuguese for the question. No "
    "explanation. Do not answer the question.";
// Starts with a space because it is appended directly to the first system prompt.
const std::string kRepairSentences =
    " Your previous response could not be validated. Return just one JSON object. Every answer "
    "claim needs a valid source citation. Use insufficient_evidence if unsupported.";

class LocalNotebookEngineTest : public ::testing::Test {
 protected:
  // The store member is already built when this body runs, so the notebook can be created in it.
  LocalNotebookEngineTest() { notebook = store.createNotebook("Board").id; }

  // Writes the model straight into the library's folder under its catalog folder name, which is
  // enough for the library to list it as installed.
  void install(const std::string& id) {
    testing::writeRunnableModel(root / "Models" / ModelCatalog::find(id).folderName(), id);
  }

  // A source short enough to be one passage, and that passage.
  EvidenceChunk addPassage(const std::string& title, const std::string& text) {
    NotebookSource source = store.addSource(notebook, title, text, "page 1");
    // Searches for the passage by its own text. Other sources in the notebook may share words with
    // it, so the hit is picked by source ID and not by rank.
    for (EvidenceChunk& hit : store.search(notebook, text, NotebookStore::kMaxSearchResults)) {
      if (hit.sourceID == source.id) return hit;
    }
    // Ends the test at once if the passage cannot be found, instead of letting later checks fail
    // for an unclear reason.
    throw std::logic_error("The passage was not indexed.");
  }

  // Uses the fixture's stop source, so a stop requested before or during the call reaches the
  // whole question.
  NotebookResponse respond(const std::string& question, const std::string& model) {
    return engine.respond(question, store, notebook, model, observer, stop.get_token());
  }

  // Later members are built from earlier ones: the store and library need root, mlx needs runtime,
  // and the engine needs library and mlx. Keep this order when adding members.
  tovrin::testing::TemporaryFolder root;
  NotebookStore store{root / "data"};
  std::shared_ptr<ModelLibrary> library = std::make_shared<ModelLibrary>(root / "Models");
  ScriptedRuntime runtime;
  EmbeddedMLX mlx{runtime};
  LocalNotebookEngine engine{library, mlx};
  foundation::Uuid notebook;
  std::stop_source stop;
  std::vector<std::string> observed;
  // Collects the raw replies in the order the engine reports them, before it is known whether they
  // can be parsed.
  LocalNotebookEngine::Observer observer = [this](const std::string& reply) {
    observed.push_back(reply);
  };
};

// Passages only ------------------------------------------------------------

TEST_F(LocalNotebookEngineTest, SourceSearchIgnoresInstalledModels) {
  install(kQwen);
  EvidenceChunk passage = addPassage("Minutes", "The board approved the budget.");
  NotebookResponse response = respond("Which budget was approved?", "source-search");
  EXPECT_EQ(response.mode, "source-search");
  EXPECT_EQ(response.evidence, std::vector{passage});
  EXPECT_EQ(response.result.answer,
            "Source search \u00b7 No model used\n\nMatching passages from your files, in their "
            "original language. These are source excerpts, not an AI-generated answer.\n\n[1] "
            "Minutes \u00b7 page 1\nThe board approved the budget.");
  EXPECT_EQ(response.result.citations, std::vector<std::int64_t>{1});
  EXPECT_TRUE(runtime.turns.empty());
}

// The chosen model is a supported one but has not been installed, so the question is still
// answered with passages and the mode says so.
TEST_F(LocalNotebookEngineTest, ModelNotInstalledFallsBackToPassages) {
  addPassage("Minutes", "The board approved the budget.");
  addPassage("Letter", "The budget letter was signed.");
  addPassage("Memo", "A budget memo followed.");
  NotebookResponse response = respond("budget", "google/gemma-4-e4b");
  EXPECT_EQ(response.mode, "source-search");
  ASSERT_EQ(response.evidence.size(), 3u);
  std::string expected =
      "Source search \u00b7 No model used\n\nMatching passages from your files, in their "
      "original language. These are source excerpts, not an AI-generated answer.\n\n";
  // The expected text is built from the evidence in the order it was returned, so the test does
  // not depend on ranking. It fixes the numbering instead: evidence[0] is shown as [1] and cited
  // as 1.
  for (std::size_t i = 0; i < 3; ++i) {
    const EvidenceChunk& hit = response.evidence[i];
    if (i > 0) expected += "\n\n";
    expected += "[" + std::to_string(i + 1) + "] " + hit.sourceTitle + " \u00b7 " + hit.locator +
                "\n" + hit.text;
  }
  EXPECT_EQ(response.result.answer, expected);
  EXPECT_EQ(response.result.citations, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(runtime.turns.empty());
}

TEST_F(LocalNotebookEngineTest, PassagesOnlyWithoutHits) {
  addPassage("Minutes", "The board approved the budget.");
  NotebookResponse response = respond("Who won the match?", "source-search");
  EXPECT_EQ(response.mode, "source-search");
  EXPECT_TRUE(response.evidence.empty());
  EXPECT_TRUE(response.result.citations.empty());
  EXPECT_EQ(response.result.answer,
            "Source search \u00b7 No model used\n\nNo matching passages were found. Try words "
            "used in your sources. This search cannot establish that a fact is absent from the "
            "entire notebook.");
}

// The stop is requested before the call, and neither road may return a partial response or start a
// turn.
TEST_F(LocalNotebookEngineTest, CancelledBeforeAnsweringOnEitherRoad) {
  install(kQwen);
  addPassage("Minutes", "The board approved the budget.");
  stop.request_stop();
  EXPECT_THROW(respond("budget", "source-search"), Cancelled);
  EXPECT_THROW(respond("budget", kQwen), Cancelled);
  EXPECT_TRUE(runtime.turns.empty());
}

// The model road -------------------------------------------------------------

TEST_F(LocalNotebookEngineTest, ModelAnswersFromThePassages) {
  install(kQwen);
  addPassage("Minutes", "The board approved the budget.");
  std::string reply = R"({"status":"answered","answer":"It was approved [1].","citations":[1]})";
  runtime.reply(reply);

  NotebookResponse response = respond("Was the budget approved?", kQwen);
  EXPECT_EQ(response.mode, "model");
  EXPECT_EQ(response.result.answer, "It was approved [1].");
  EXPECT_EQ(response.result.citations, std::vector<std::int64_t>{1});
  ASSERT_EQ(response.evidence.size(), 1u);
  EXPECT_EQ(observed, std::vector{reply});

  ASSERT_EQ(runtime.turns.size(), 1u);
  const auto& turn = runtime.turns[0];
  EXPECT_EQ(turn.parameters.maxTokens, 1400);
  // Passages are numbered from 1 in the prompt, which is what the citations in the reply refer to.
  // The title and locator are joined by a dash here and by a middle dot in the list shown to
  // users.
  EXPECT_EQ(turn.userText(),
            "QUESTION:\nWas the budget approved?\n\nSOURCE PASSAGES:\n[1] Minutes \u2014 page "
            "1\nThe board approved the budget.");
  const std::string& prompt = turn.systemText();
  // Fixes the length of the prompt, so a change in wording between the parts checked below does
  // not go unnoticed.
  EXPECT_EQ(prompt.size(), 1054u);
  // A search backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(prompt.rfind("You answer questions using only the supplied SOURCE PASSAGES. ", 0), 0u);
  EXPECT_NE(prompt.find(R"(return {"status":"insufficient_evidence","answer":"","citations":[]}.)"),
            std::string::npos);
  EXPECT_TRUE(prompt.ends_with("No markdown fences. /no_think"));
  // The slash of the model ID becomes two hyphens in the folder name.
  EXPECT_EQ(runtime.loads.at(0), root / "Models" / "qwen--qwen3.5-9b");
}

TEST_F(LocalNotebookEngineTest, KeywordsFindPassagesWhenTheQuestionFindsNone) {
  install(kQwen);
  addPassage("Minutes", "The board approved the budget.");
  runtime.reply("budget orçamento");
  runtime.reply(R"({"status":"answered","answer":"Approved [1].","citations":["1"]})");

  // Only stop words and an instruction: the search text is empty.
  NotebookResponse response = respond("Answer in English. What was it?", kQwen);
  EXPECT_EQ(response.result.answer, "Approved [1].");
  ASSERT_EQ(response.evidence.size(), 1u);
  ASSERT_EQ(runtime.turns.size(), 2u);
  // The first turn asks for keywords and gets the question unchanged, with a limit of 120 tokens;
  // the second one answers from the passage that "budget" found.
  EXPECT_EQ(runtime.turns[0].systemText(), kKeywordPrompt);
  EXPECT_EQ(runtime.turns[0].userText(), "Answer in English. What was it?");
  EXPECT_EQ(runtime.turns[0].parameters.maxTokens, 120);
  EXPECT_EQ(observed.size(), 1u);  // the keyword reply is not observed
}

// The model was asked, so the mode stays "model", although the answer is the fixed text. With no
// passages there is no second turn.
TEST_F(LocalNotebookEngineTest, KeywordsThatFindNothingLeadToInsufficientEvidence) {
  install(kQwen);
  addPassage("Minutes", "The board approved the budget.");
  runtime.reply("football match");
  NotebookResponse response = respond("Who won?", kQwen);
  EXPECT_EQ(response.mode, "model");
  EXPECT_EQ(response.result.answer, kInsufficient);
  EXPECT_TRUE(response.result.citations.empty());
  EXPECT_TRUE(response.evidence.empty());
  EXPECT_EQ(runtime.turns.size(), 1u);
}

// A failed keyword turn and an empty keyword reply both count as having no keywords. In the answer
// turn the same failures are passed on to the caller.
TEST_F(LocalNotebookEngineTest, KeywordFailuresAreIgnored) {
  install(kQwen);
  addPassage("Minutes", "The board approved the budget.");
  runtime.fail("The model stopped unexpectedly.");
  EXPECT_EQ(respond("Who won?", kQwen).result.answer, kInsufficient);
  runtime.reply("");
  EXPECT_EQ(respond("Who won?", kQwen).result.answer, kInsufficient);
}

TEST_F(LocalNotebookEngineTest, KeywordRequestRefusedWhileBusyIsIgnored) {
  install(kQwen);
  addPassage("Minutes", "The board approved the budget.");
  std::optional<NotebookResponse> inner;
  // Asks a second question while the outer turn is running. Its keyword turn is refused because
  // the model is busy, and that refusal is treated like any other keyword failure, so it uses up
  // none of the queued replies.
  runtime.whileGenerating = [&] {
    inner = respond("Who won?", kQwen);
  };
  runtime.reply("outer");
  mlx.generate(kQwen, library->folder(kQwen), "w", " w", 120, {});
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->mode, "model");
  EXPECT_EQ(inner->result.answer, kInsufficient);
}

// Cancellation is the exception to ignored keyword failures: it must end the question, not lead to
// the insufficient evidence text. The one recorded turn shows that no answer was requested
// afterwards.
TEST_F(LocalNotebookEngineTest, CancellationDuringKeywordsCancelsTheQuestion) {
  install(kQwen);
  addPassage("Minutes", "The board approved the budget.");
  runtime.whileGenerating = [&] { stop.request_stop(); };
  runtime.reply("budget");
  EXPECT_THROW(respond("Who won?", kQwen), Cancelled);
  EXPECT_EQ(runtime.turns.size(), 1u);
}

// The first reply has no JSON object, so the engine asks again with the same passages and question
// and a longer system prompt.
TEST_F(LocalNotebookEngineTest, OneRepairAttemptWithThePromptExtended) {
  install(kQwen);
  EvidenceChunk passage = addPassage("Minutes", "The board approved the budget.");
  std::string good = R"({"status":"answered","answer":"Approved [1].","citations":[1]})";
  runtime.reply("Approved, see passage 1.");
  runtime.reply(good);
  GroundedAnswer result = engine.answer("Approved?", {passage}, kQwen, observer, {});
  EXPECT_EQ(result.answer, "Approved [1].");
  // The observer gets both replies, including the rejected one.
  EXPECT_EQ(observed, (std::vector<std::string>{"Approved, see passage 1.", good}));
  ASSERT_EQ(runtime.turns.size(), 2u);
  const std::string& first = runtime.turns[0].systemText();
  EXPECT_EQ(runtime.turns[1].systemText(), first + kRepairSentences);
  // 1054 characters of the first prompt plus 168 of the added sentences.
  EXPECT_EQ(runtime.turns[1].systemText().size(), 1222u);
  EXPECT_EQ(runtime.turns[1].userText(), runtime.turns[0].userText());
  EXPECT_EQ(runtime.turns[1].parameters.maxTokens, 1400);
}

// The first reply fails for its format and the second for its status, so the message shows which
// failure is reported. The third queued reply must stay unused.
TEST_F(LocalNotebookEngineTest, SecondRejectedReplyGivesItsOwnError) {
  install(kQwen);
  EvidenceChunk passage = addPassage("Minutes", "The board approved the budget.");
  runtime.reply("no json here");
  runtime.reply(R"({"status":"maybe","answer":"A [1]","citations":[1]})");
  runtime.reply("never asked");
  EXPECT_EQ(messageOf([&] { engine.answer("Approved?", {passage}, kQwen, observer, {}); }),
            "Unknown answer status.");
  EXPECT_EQ(runtime.turns.size(), 2u);
}

// Only a reply that fails validation is worth a repair turn. The turn counts add up over the whole
// test: one for the empty reply, one for the runtime error and two for the last question.
TEST_F(LocalNotebookEngineTest, EmptyRepliesAndRuntimeErrorsAreNotRepaired) {
  install(kQwen);
  EvidenceChunk passage = addPassage("Minutes", "The board approved the budget.");
  runtime.reply("");
  EXPECT_EQ(messageOf([&] { engine.answer("Approved?", {passage}, kQwen, observer, {}); }),
            kNoAnswer);
  EXPECT_EQ(runtime.turns.size(), 1u);
  // An empty reply is rejected before the observer is called.
  EXPECT_TRUE(observed.empty());

  runtime.fail("The model stopped unexpectedly.");
  EXPECT_EQ(messageOf([&] { engine.answer("Approved?", {passage}, kQwen, observer, {}); }),
            "The model stopped unexpectedly.");
  EXPECT_EQ(runtime.turns.size(), 2u);

  // An empty repair reply ends the question too.
  runtime.reply("not json");
  runtime.reply("");
  EXPECT_EQ(messageOf([&] { engine.answer("Approved?", {passage}, kQwen, observer, {}); }),
            kNoAnswer);
  EXPECT_EQ(runtime.turns.size(), 4u);
}

TEST_F(LocalNotebookEngineTest, ContextLimitIsNotRepaired) {
  install(kQwen);
  // Built by hand and given directly to answer, so the store has no chance to split the long text
  // into several passages.
  EvidenceChunk passage{foundation::Uuid::random(), foundation::Uuid::random(), "Minutes",
                        "page 1", testing::wordTokens(8000)};
  // The passage alone takes about 8000 tokens, and with 1400 for the reply that is well over 8192.
  // A repair prompt would be longer still, so the error goes straight to the caller.
  EXPECT_EQ(messageOf([&] { engine.answer("Approved?", {passage}, kQwen, observer, {}); }),
            "These passages exceed the local context limit. Ask about fewer or shorter "
            "passages.");
  EXPECT_TRUE(runtime.turns.empty());
}

TEST_F(LocalNotebookEngineTest, LongQuestionsAreCutForEachPrompt) {
  install(kQwen);
  addPassage("Minutes", "The board approved the budget.");
  // Matches no passage, which forces the keyword turn, so both prompts can be checked with one
  // question.
  std::string question(5000, 'x');
  runtime.reply("budget");
  runtime.reply(R"({"status":"answered","answer":"Approved [1].","citations":[1]})");
  respond(question, kQwen);
  ASSERT_EQ(runtime.turns.size(), 2u);
  // The two limits differ: 2000 characters of the question go into the keyword prompt and 3000
  // into the answer prompt. The blank line after the x's shows that the cut is exact.
  EXPECT_EQ(runtime.turns[0].userText(), std::string(2000, 'x'));
  EXPECT_EQ(runtime.turns[1].userText().rfind("QUESTION:\n" + std::string(3000, 'x') + "\n\n", 0),
            0u);
}

// The limit counts characters as a reader sees them. Each one here is a letter with a combining
// accent, so cutting at 500 code points would keep only 250 of them.
TEST_F(LocalNotebookEngineTest, KeywordsAreCutTo500Characters) {
  install(kQwen);
  std::string reply;
  for (int i = 0; i < 600; ++i) reply += "e\u0301";  // one character, two code points
  runtime.reply(reply);
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "e\u0301";
  EXPECT_EQ(engine.searchKeywords("Who?", kQwen, {}), expected);
}

// The ID is checked first and must match the catalog exactly, including case; only then is the
// model looked for on disk. Each failure has its own message and neither starts a turn.
TEST_F(LocalNotebookEngineTest, ModelChecksBeforeAsking) {
  EvidenceChunk passage = addPassage("Minutes", "The board approved the budget.");
  EXPECT_EQ(messageOf([&] { engine.answer("Q?", {passage}, "Qwen/Qwen3.5-9B", observer, {}); }),
            "Choose a supported local model.");
  EXPECT_EQ(messageOf([&] { engine.answer("Q?", {passage}, kQwen, observer, {}); }),
            "Download or import this model in Settings \u2192 Models first. No network "
            "connection is used for questions.");
  // Without passages there is nothing to ask, so nothing is checked.
  EXPECT_EQ(engine.answer("Q?", {}, "unknown", observer, {}).answer, kInsufficient);
  EXPECT_TRUE(runtime.turns.empty());
}

// Models and the runtime -------------------------------------------------------

TEST_F(LocalNotebookEngineTest, RuntimeModelsShowTheLoadedModelsFigures) {
  install("google/gemma-4-e2b");
  install(kQwen);
  // The list does not follow the order of installation, since the model installed first comes
  // second.
  EXPECT_EQ(engine.installedModels(), (std::vector<std::string>{kQwen, "google/gemma-4-e2b"}));

  std::vector<RuntimeModel> models = engine.runtimeModels();
  ASSERT_EQ(models.size(), 2u);
  for (const RuntimeModel& model : models) {
    // Nothing is loaded yet, so the models carry no instances and the memory figures are missing,
    // not zero.
    EXPECT_TRUE(model.instances.empty());
    EXPECT_EQ(model.allocatedBytes, std::nullopt);
    EXPECT_EQ(model.cacheBytes, std::nullopt);
  }

  runtime.activeBytes = 4096;
  runtime.cacheBytes = 512;
  // Loading one model must give figures to that entry alone and leave the other one empty.
  engine.loadModel("google/gemma-4-e2b");
  models = engine.runtimeModels();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, kQwen);
  EXPECT_TRUE(models[0].instances.empty());
  const RuntimeModel& loaded = models[1];
  EXPECT_EQ(loaded.id, "google/gemma-4-e2b");
  EXPECT_EQ(loaded.diskBytes, ModelLibrary::folderSize(library->folder("google/gemma-4-e2b")));
  ASSERT_EQ(loaded.instances.size(), 1u);
  EXPECT_EQ(loaded.instances[0].id, "google/gemma-4-e2b");
  // The limit reported to the user is the one the context check works with.
  EXPECT_EQ(loaded.instances[0].config.context_length, 8192);
  EXPECT_EQ(loaded.allocatedBytes, 4096u);
  EXPECT_EQ(loaded.cacheBytes, 512u);
}

// Loading and unloading act on the shared model layer, not on the engine object, so two engines
// always agree on what is loaded.
TEST_F(LocalNotebookEngineTest, LoadAndUnloadGoToTheSharedRuntime) {
  install(kQwen);
  // Differs from the catalog ID only in the last letter, which is enough to be refused.
  EXPECT_EQ(messageOf([&] { engine.loadModel("qwen/qwen3.5-9B"); }),
            "Choose a supported local model.");
  engine.loadModel(kQwen);
  EXPECT_EQ(mlx.loadedModelID(), kQwen);

  // Another engine on the same runtime sees the same model.
  LocalNotebookEngine other{library, mlx};
  std::string busyUnloadOther, busyUnloadLoaded;
  runtime.whileGenerating = [&] {
    // Unloading a model that is not loaded is allowed even in the middle of a turn because nothing
    // has to change. Unloading the busy model is refused.
    busyUnloadOther = messageOf([&] { other.unloadModel("google/gemma-4-e2b"); });
    busyUnloadLoaded = messageOf([&] { other.unloadModel(kQwen); });
  };
  runtime.reply("done");
  mlx.generate(kQwen, library->folder(kQwen), "w", " w", 120, {});
  EXPECT_EQ(busyUnloadOther, "(no error)");
  EXPECT_EQ(busyUnloadLoaded, "Finish the current model task first.");

  other.unloadModel(kQwen);
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
}

// An installed model is not downloaded again. A download is then addressed by its job ID, which is
// the model's folder name, and one that was never started is reported as paused and can be
// cancelled without an error.
TEST_F(LocalNotebookEngineTest, LibraryOperationsAreForwarded) {
  install(kQwen);
  EXPECT_EQ(engine.startDownload(kQwen).status, "already_downloaded");
  ModelDownload status = engine.downloadStatus("google--gemma-4-e4b");
  EXPECT_EQ(status.status, "paused");
  EXPECT_EQ(status.job_id, "google--gemma-4-e4b");
  EXPECT_NO_THROW(engine.cancelDownload("google--gemma-4-e4b"));
  EXPECT_EQ(messageOf([&] { engine.downloadStatus("other/model"); }),
            "Choose a supported local model.");
}

TEST_F(LocalNotebookEngineTest, ImportFromTheOtherApplicationsFolder) {
  // Points the home folder at the temporary one, so the test does not see models that are really
  // on the machine.
  tovrin::testing::ScopedEnv home("HOME", root.path().c_str());
  // False is the normal result when the other folder does not exist, whereas an unknown ID is an
  // error.
  EXPECT_FALSE(engine.importableModels(kQwen));
  EXPECT_EQ(messageOf([&] { engine.importableModels("other/model"); }),
            "Choose a supported local model.");

  const ModelCatalog& entry = ModelCatalog::find(kQwen);
  // Puts the model where the catalog entry says the other application keeps it. The same call now
  // returns true, and after the import the library lists the model as installed.
  testing::writeRunnableModel(root / ".lmstudio" / "models" / *entry.existingFolder, kQwen);
  EXPECT_TRUE(engine.importableModels(kQwen));
  engine.importModel(kQwen);
  EXPECT_EQ(engine.installedModels(), std::vector<std::string>{kQwen});
}

}  // namespace
}  // namespace tovrin::notebookcore
