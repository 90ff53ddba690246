// The window model's state, construction, reloads and operation runner, over
// a real store in a temporary folder.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ModelTestSupport.h"
#include "foundation/Cancellation.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/OperationContext.h"

namespace tovrin::notebooks {
namespace {

using notebookcore::NotebookStore;
using testing::Gate;
using testing::ModelFixture;
using testing::spinUntil;

// Checks the life of the window model from start to shutdown: the library it opens, the engine
// setting it repairs, the lists it loads and the single operation it runs at a time. An operation
// started with run() works in the background, and finish() waits until the model is idle again.
// Lists are also loaded in the background, so tests that call reload() or loadSelection() wait
// with spinUntil. Where the moment matters, a Gate or an atomic flag shows that the work has begun
// before the test cancels, changes the selection or shuts down.
class NotebookModelTest : public ModelFixture {};

TEST_F(NotebookModelTest, FirstStartCreatesTheLibraryAndShowsNothing) {
  // startedModel() returns after the first load, so the lists can be read without waiting.
  auto model = startedModel();
  EXPECT_TRUE(std::filesystem::exists(root() / "notebooks.sqlite"));
  EXPECT_TRUE(model->hasStore());
  EXPECT_TRUE(model->notebooks().empty());
  EXPECT_FALSE(model->selected());
  EXPECT_FALSE(model->selectedNotebook());
  EXPECT_TRUE(model->sources().empty());
  EXPECT_TRUE(model->messages().empty());
  EXPECT_TRUE(model->notes().empty());
  EXPECT_EQ(model->tab(), "Ask");
  EXPECT_TRUE(model->error().isEmpty());
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(model->connection(), "Source search ready · No model required");
}

TEST_F(NotebookModelTest, StartSelectsTheFirstNotebookAndLoadsItsLists) {
  {
    // The inner scope closes this store before the model opens the same library, so the model can
    // show just what was written to disk.
    NotebookStore store(root());
    const auto first = store.createNotebook("First");
    store.createNotebook("Second");
    store.addSource(first.id, "a.txt", "Alpha text", "Text document");
    store.addNote(first.id, "Title", "Body");
  }
  auto model = startedModel();
  ASSERT_EQ(model->notebooks().size(), 2u);
  // Nothing was selected before this start: the model takes the first entry of its list and loads
  // the sources and notes that belong to it.
  EXPECT_EQ(model->selected(), model->notebooks()[0].id);
  EXPECT_EQ(model->selectedNotebook()->title, "First");
  ASSERT_EQ(model->sources().size(), 1u);
  EXPECT_EQ(model->sources()[0].text, "Alpha text");
  ASSERT_EQ(model->notes().size(), 1u);
}

struct EngineCase {
  const char* name;
  // No value means the setting is absent, which differs from a stored value of the wrong type. The
  // same holds for storedAfter.
  std::optional<nlohmann::json> stored;
  const char* engineID;
  // The setting after the start. It differs from `stored` when the start replaced an unknown
  // engine name with the default.
  std::optional<nlohmann::json> storedAfter;
};

void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }

class EngineSettingRepair : public ModelFixture, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineSettingRepair, ReadsAndRepairsTheStoredEngine) {
  const EngineCase& c = GetParam();
  // An absent setting must stay unwritten here; storing a null instead would test another case.
  if (c.stored) defaults_->setValue(NotebookModel::kEngineSetting, *c.stored);
  auto model = startedModel();
  EXPECT_EQ(model->engineID(), c.engineID);
  EXPECT_EQ(defaults_->value(NotebookModel::kEngineSetting), c.storedAfter);
  // What is on disk, as a new store reads it.
  settings::UserDefaults reread(defaults_->file());
  // The value in memory could be right while the file is not. A second UserDefaults on the same
  // file sees what was really saved.
  EXPECT_EQ(reread.value(NotebookModel::kEngineSetting), c.storedAfter);
}

// An unknown name is replaced by the default both in memory and on disk, and names must match in
// letter case. An absent value or one that is not text also gives the default engine, but the
// setting is left as it was: `true` is still `true` afterwards.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineSettingRepair,
    ::testing::Values(
        EngineCase{"absent", std::nullopt, "qwen/qwen3.5-9b", std::nullopt},
        EngineCase{"sourceSearch", "source-search", "source-search", "source-search"},
        EngineCase{"catalogModel", "google/gemma-4-e2b", "google/gemma-4-e2b", "google/gemma-4-e2b"},
        EngineCase{"otherLetterCase", "Google/Gemma-4-E4B", "qwen/qwen3.5-9b", "qwen/qwen3.5-9b"},
        EngineCase{"unknownModel", "mistral/7b", "qwen/qwen3.5-9b", "qwen/qwen3.5-9b"},
        EngineCase{"emptyText", "", "qwen/qwen3.5-9b", "qwen/qwen3.5-9b"},
        EngineCase{"notAText", true, "qwen/qwen3.5-9b", true}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

TEST_F(NotebookModelTest, EveryEngineAssignmentIsStored) {
  auto model = startedModel();
  // Starting with the default engine does not write it, so an absent setting stays absent until
  // something is assigned.
  EXPECT_FALSE(defaults_->value(NotebookModel::kEngineSetting));
  model->setEngineID("qwen/qwen3.5-9b");  // equal to the current value, still written
  EXPECT_EQ(defaults_->stringValue(NotebookModel::kEngineSetting), "qwen/qwen3.5-9b");
  model->setEngineID("source-search");
  EXPECT_EQ(model->engineID(), "source-search");
  EXPECT_EQ(defaults_->stringValue(NotebookModel::kEngineSetting), "source-search");
}

TEST_F(NotebookModelTest, CreatingANotebookTrimsSelectsAndShowsIt) {
  auto model = startedModel();
  // A title of blanks is refused before an operation starts, so neither the busy state nor the
  // status line changes.
  EXPECT_FALSE(model->createNotebook(" \n\t "));
  EXPECT_FALSE(model->busy());
  EXPECT_TRUE(model->status().isEmpty());

  model->setTab("Notes");
  model->setQuestion("kept");
  QStringList statuses;
  QObject::connect(model.get(), &NotebookModel::statusChanged, [&] { statuses << model->status(); });
  ASSERT_TRUE(model->createNotebook("  Field notes \n"));
  // The model is busy as soon as the call returns, before the background work has finished. This
  // is what makes a second request refusable.
  EXPECT_TRUE(model->busy());
  finish(*model);
  EXPECT_EQ(statuses, QStringList({"Creating notebook…", ""}));
  ASSERT_EQ(model->notebooks().size(), 1u);
  EXPECT_EQ(model->notebooks()[0].title, "Field notes");
  EXPECT_EQ(model->selected(), model->notebooks()[0].id);
  EXPECT_EQ(model->selectedNotebook()->title, "Field notes");
  // Creating a notebook moves the selection but leaves the open tab and the half-typed question
  // alone.
  EXPECT_EQ(model->tab(), "Notes");
  EXPECT_EQ(model->question(), "kept");
  EXPECT_TRUE(model->error().isEmpty());
}

TEST_F(NotebookModelTest, ARequestWhileBusyIsDropped) {
  auto model = startedModel();
  Gate gate;
  // The work blocks at the gate while run() returns at once, so it cannot be running on the
  // calling thread.
  ASSERT_TRUE(model->run("First", [&](OperationContext&) { gate.wait(); }));
  bool secondRan = false;
  EXPECT_FALSE(model->run("Second", [&](OperationContext&) { secondRan = true; }));
  EXPECT_FALSE(model->createNotebook("Dropped"));
  // A refused request must not overwrite the status of the work that is still going on.
  EXPECT_EQ(model->status(), "First");
  gate.open();
  finish(*model);
  // Checked after the first operation ends: a request made while busy is dropped, not queued for
  // later.
  EXPECT_FALSE(secondRan);
  EXPECT_FALSE(model->hasTask());
  EXPECT_TRUE(model->status().isEmpty());
  EXPECT_TRUE(model->notebooks().empty());
}

TEST_F(NotebookModelTest, AFailureShowsItsMessageAfterReloadingTheLists) {
  auto model = startedModel();
  ASSERT_TRUE(model->createNotebook("Notebook"));
  finish(*model);
  const foundation::Uuid notebook = *model->selected();

  // The lists as they are at the moment busy turns false.
  std::size_t sourcesWhenIdle = 0;
  QString errorWhenIdle;
  // Takes a snapshot inside the signal, since a look after finish() could not tell whether the
  // lists and the error were already there when the model became idle.
  QObject::connect(model.get(), &NotebookModel::busyChanged, [&] {
    if (model->busy()) return;
    sourcesWhenIdle = model->sources().size();
    errorWhenIdle = model->error();
  });
  ASSERT_TRUE(model->run("Working", [notebook](OperationContext& context) {
    // Stored before the throw and not rolled back, so the reload after the failure has something
    // new to show: one source.
    context.store().addSource(notebook, "partial.txt", "Stored before the failure", "Text document");
    throw std::runtime_error("The disk is full.");
  }));
  finish(*model);
  EXPECT_EQ(sourcesWhenIdle, 1u);
  EXPECT_EQ(errorWhenIdle, "The disk is full.");
  EXPECT_TRUE(model->status().isEmpty());

  // The next operation clears the error line when it starts.
  ASSERT_TRUE(model->run("Again", [](OperationContext&) {}));
  // Read before finish(), which ties the clearing to the start of the operation and not to its
  // successful end.
  EXPECT_TRUE(model->error().isEmpty());
  finish(*model);
}

TEST_F(NotebookModelTest, CancellingShowsNothingAndReloads) {
  auto model = startedModel();
  ASSERT_TRUE(model->createNotebook("Notebook"));
  finish(*model);
  const foundation::Uuid notebook = *model->selected();

  // Written by the work and read by the test on another thread, so it has to be atomic.
  std::atomic<bool> started = false;
  ASSERT_TRUE(model->run("Long work", [&, notebook](OperationContext& context) {
    context.store().addSource(notebook, "kept.txt", "Stored before the cancellation", "Text document");
    // Set after the source is added, so the test cannot cancel before there is something to keep.
    // The loop below has no other way out than the exception from checkCancelled().
    started = true;
    while (true) context.checkCancelled();
  }));
  ASSERT_TRUE(spinUntil([&] { return started.load(); }));
  model->cancel();
  // cancel() also stops reading aloud, and does so before it returns: the count is checked without
  // waiting for the operation.
  EXPECT_EQ(speaker_->stops, 1);
  finish(*model);
  EXPECT_TRUE(model->error().isEmpty());
  EXPECT_EQ(model->sources().size(), 1u);
  EXPECT_FALSE(model->hasTask());
}

TEST_F(NotebookModelTest, ALateLoadForANotebookNoLongerSelectedIsDropped) {
  Gate gate;
  std::shared_ptr<testing::HookedStore> store;
  // Hands back the store that the model uses, so the test can add data behind the model's back and
  // install hooks in it.
  auto model = startedModel(store);
  const auto a = store->createNotebook("A");
  const auto b = store->createNotebook("B");
  store->addSource(a.id, "a.txt", "Text of A", "Text document");
  store->addSource(b.id, "b.txt", "Text of B", "Text document");

  // Collects every title ever shown. Looking at the final list alone would miss sources of A that
  // appeared briefly and were then replaced.
  std::vector<std::string> shownTitles;
  QObject::connect(model.get(), &NotebookModel::sourcesChanged, [&] {
    for (const auto& source : model->sources()) shownTitles.push_back(source.title);
  });
  store->beforeSources = [&](const foundation::Uuid& id) {
    // Holds back the loads for A and lets those for B pass, which makes A's result arrive after
    // the selection has moved on.
    if (id == a.id) gate.wait();
  };
  model->setSelected(a.id);
  model->loadSelection();
  ASSERT_TRUE(spinUntil([&] { return gate.waiting() == 1; }));
  // A's load is known to be under way here. When it ends, its notebook no longer matches the
  // selection and the result must be thrown away.
  model->setSelected(b.id);
  model->loadSelection();
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return model->sources().size() == 1 && model->sources()[0].title == "b.txt"; }));
  model->reload();  // one more round trip on the load lane: A's result had its chance
  ASSERT_TRUE(spinUntil([&] { return model->notebooks().size() == 2; }));
  EXPECT_EQ(shownTitles, std::vector<std::string>({"b.txt"}));
}

TEST_F(NotebookModelTest, AListingFailureShowsItsMessageAndKeepsTheLists) {
  std::shared_ptr<testing::HookedStore> store;
  auto model = startedModel(store);
  ASSERT_TRUE(model->createNotebook("Kept"));
  finish(*model);
  // Installed after the notebook is listed, so there is a list that the failing reload could
  // wrongly empty.
  store->beforeNotebooks = [] {
    throw std::runtime_error("The notebook library could not complete this operation: disk I/O error");
  };
  model->reload();
  ASSERT_TRUE(spinUntil([&] { return !model->error().isEmpty(); }));
  EXPECT_EQ(model->error(), "The notebook library could not complete this operation: disk I/O error");
  ASSERT_EQ(model->notebooks().size(), 1u);
  EXPECT_EQ(model->selectedNotebook()->title, "Kept");
}

TEST_F(NotebookModelTest, WithoutAStoreTheModelShowsTheReasonAndDoesNothing) {
  // The explicit `this` is needed: the local variable hides the member function of the same name,
  // also in its own initializer.
  auto services = this->services();
  // Opening the library fails by exception. The model catches it, shows the message unchanged and
  // goes on to exist without a store.
  services.openStore = [](const std::filesystem::path&) -> std::shared_ptr<NotebookStore> {
    throw std::runtime_error("The notebook library could not complete this operation: unable to open database file");
  };
  auto model = startedModel(std::move(services));
  EXPECT_FALSE(model->hasStore());
  EXPECT_EQ(model->error(), "The notebook library could not complete this operation: unable to open database file");
  EXPECT_FALSE(model->createNotebook("New"));
  EXPECT_FALSE(model->busy());
  // With a notebook selected, the refusal of the note below cannot be put down to a missing
  // selection.
  model->setSelected(foundation::Uuid::random());
  EXPECT_FALSE(model->addNote("Title", "Text"));
  EXPECT_FALSE(model->importSources({}));
  EXPECT_FALSE(model->ask(false));
}

TEST_F(NotebookModelTest, ShutDownStopsRunningWorkAndRefusesMore) {
  auto model = startedModel();
  std::atomic<bool> started = false;
  std::atomic<bool> stopped = false;
  ASSERT_TRUE(model->run("Long work", [&](OperationContext& context) {
    started = true;
    try {
      while (true) context.checkCancelled();
    } catch (const Cancelled&) {
      stopped = true;
      // The work passes the cancellation on. Swallowing it here would make the operation look like
      // one that ended normally.
      throw;
    }
  }));
  ASSERT_TRUE(spinUntil([&] { return started.load(); }));
  model->shutDown();
  // Read straight after the call with no wait, so shutDown() must not return until the running
  // work has ended.
  EXPECT_TRUE(stopped);
  EXPECT_EQ(speaker_->stops, 1);
  EXPECT_FALSE(model->run("After", [](OperationContext&) {}));
}

}  // namespace
}  // namespace tovrin::notebooks
