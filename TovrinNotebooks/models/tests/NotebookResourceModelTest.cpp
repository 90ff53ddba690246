// The settings sheet's view model against a real model library in a
// temporary folder, a repository server on 127.0.0.1 and a scripted
// runtime: memory texts, refresh and the saved jobs, the actions, polling
// and the storage report.
#include <gtest/gtest.h>

#include <memory>

#include "ModelTestSupport.h"
#include "ScopedEnv.h"
#include "support/FakeModelRepository.h"
#include "support/HookedEngine.h"
#include "notebookcore/NotebookError.h"
#include "notebooks/NotebookResourceModel.h"

namespace tovrin::notebooks {
namespace {

using notebookcore::ModelCatalog;
using notebookcore::ModelDownload;
using notebookcore::RuntimeModel;
using testing::spinUntil;

constexpr std::uint64_t kGiB = 1ull << 30;
const std::string kQwen = "qwen/qwen3.5-9b";
const std::string kE2B = "google/gemma-4-e2b";
const std::string kE4B = "google/gemma-4-e4b";

// Memory texts ----------------------------------------------------------------

TEST(ResourceMemoryTexts, SuggestionAndMemoryLineByInstalledMemory) {
  struct Case {
    std::uint64_t ram;
    std::optional<std::string> suggested;
    const char* qwen;
    const char* e2b;
  };
  // The percentage is the upper estimate over the installed memory: 10.4 of 16 gives 65%, 8.1 of
  // 18 gives 45%. In these rows a model is suggested with an upper share of 45% or less and passed
  // over at 51% or more. At 24 GiB both models fit (43% and 34%), and kQwen, the one with the
  // higher estimate, wins.
  const Case cases[] = {
      {16 * kGiB, std::nullopt, "6.6 GB–10.4 GB · up to 65% of RAM (estimated)",
       "5.0 GB–8.1 GB · up to 51% of RAM (estimated)"},
      {18 * kGiB, kE2B, "6.6 GB–10.4 GB · up to 58% of RAM (estimated)",
       "5.0 GB–8.1 GB · up to 45% of RAM (estimated)"},
      {24 * kGiB, kQwen, "6.6 GB–10.4 GB · up to 43% of RAM (estimated)",
       "5.0 GB–8.1 GB · up to 34% of RAM (estimated)"},
      // No known memory size: no suggestion and no share of it.
      {0, std::nullopt, "6.6 GB–10.4 GB (estimated)", "5.0 GB–8.1 GB (estimated)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ram);
    // The empty inventory means that nothing is installed, so the estimates rest on each model's
    // planned size.
    EXPECT_EQ(NotebookResourceModel::suggestedModel({}, c.ram), c.suggested);
    EXPECT_EQ(NotebookResourceModel::memoryText({}, c.ram, kQwen), c.qwen);
    EXPECT_EQ(NotebookResourceModel::memoryText({}, c.ram, kE2B), c.e2b);
  }
}

TEST(ResourceMemoryTexts, InstalledAndLoadedModels) {
  RuntimeModel loaded(kE2B, 4'000'000'000, {{kE2B, {16384}}});
  NotebookResourceModel::Inventory inventory{loaded};
  // A context of 16384 doubles both context terms: 1 GiB lower, 4 GiB upper.
  const notebookcore::ModelMemoryEstimate wide = NotebookResourceModel::estimate(inventory, kE2B);
  // The same folder size with a context of 8192, so the two differences below come from the
  // context alone. Its terms there are 0.5 GiB and 2 GiB, and doubling them adds just that much
  // again.
  const notebookcore::ModelMemoryEstimate base(4'000'000'000, 8192);
  EXPECT_EQ(wide.lowerBytes(), base.lowerBytes() + kGiB / 2);
  EXPECT_EQ(wide.upperBytes(), base.upperBytes() + 2 * kGiB);
  // The upper bound of 9.6 over 16 gives the 60%.
  EXPECT_EQ(NotebookResourceModel::memoryText(inventory, 16 * kGiB, kE2B),
            "5.1 GB–9.6 GB · up to 60% of RAM (estimated)");

  // The loaded model's live allocation replaces the estimate.
  inventory[0].allocatedBytes = static_cast<std::uint64_t>(3.2 * kGiB);
  EXPECT_EQ(NotebookResourceModel::memoryText(inventory, 16 * kGiB, kE2B), "MLX allocated: 3.2 GB · 20.0% of RAM");
  EXPECT_EQ(NotebookResourceModel::memoryText(inventory, 0, kE2B), "MLX allocated: 3.2 GB");

  // An installed model's own folder size, not the planned one.
  const NotebookResourceModel::Inventory small{RuntimeModel(kQwen, 1'000'000'000, {})};
  EXPECT_EQ(NotebookResourceModel::estimate(small, kQwen).lowerBytes(),
            notebookcore::ModelMemoryEstimate(1'000'000'000, 8192).lowerBytes());
  // With the planned size the same 16 GiB gave no suggestion; the small folder brings the estimate
  // down far enough for kQwen to qualify.
  EXPECT_EQ(NotebookResourceModel::suggestedModel(small, 16 * kGiB), kQwen);
}

// The view model ----------------------------------------------------------------

class ResourceModelTest : public ::testing::Test {
 protected:
  // The body runs after the members below are built and before the test itself, so the Qt
  // application is there by the time a test makes a model.
  ResourceModelTest() { testing::application(); }

  // The library keeps each model under its catalog folder name, so a model written here is found
  // as installed by the next refresh.
  std::filesystem::path modelFolder(const std::string& id) const {
    return folder_ / "Models" / ModelCatalog::find(id).folderName();
  }
  void install(const std::string& id) { notebookcore::testing::writeRunnableModel(modelFolder(id), id); }

  // Each call builds a new view model over the same defaults and engine. A second call within one
  // test therefore acts like a later opening of the sheet: it starts from the saved jobs, while
  // the engine still remembers its downloads.
  std::unique_ptr<NotebookResourceModel> make(std::uint64_t ram = 16 * kGiB) {
    return std::make_unique<NotebookResourceModel>(
        NotebookResourceModel::Services{defaults_, engine_, ram, std::chrono::milliseconds(10)});
  }

  // Refreshes and waits for the results.
  static void refreshed(NotebookResourceModel& model) {
    int done = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&model, &NotebookResourceModel::refreshed, &model, [&done] { ++done; });
    model.refresh();
    const bool arrived = spinUntil([&] { return done > 0; });
    // The slot writes to a local variable, so it has to be gone before this function returns, and
    // the ASSERT below may return early.
    QObject::disconnect(counting);
    ASSERT_TRUE(arrived);
  }
  // Tests read the inventory and the message straight after this call, so busy() has to stay true
  // until the refresh that follows a successful action has been applied.
  static void finish(NotebookResourceModel& model) { ASSERT_TRUE(spinUntil([&] { return !model.busy(); })); }

  // The saved job map as JSON text, or "absent".
  std::string savedJobs() const {
    // Reads the stored setting and not the model's own copy. "absent" means the map was never
    // written, or was removed, which is a different state from the empty map "{}".
    const auto saved = defaults_->dictionaryValue(NotebookResourceModel::kJobsSetting);
    return saved ? saved->dump() : "absent";
  }

  // The order of these members matters: the later ones take paths from folder_, the library takes
  // the repository's address and mlx_ refers to runtime_. Destruction runs in reverse, so the
  // fixture lets go of the engine before the runtime and the folder it works with.
  tovrin::testing::TemporaryFolder folder_;
  // The importable models are looked for under the home folder, so HOME points into the temporary
  // folder and the real user's models cannot change a result.
  tovrin::testing::ScopedEnv home_{"HOME", (folder_ / "home").c_str()};
  // The repository is set up for kE2B, which is why the tests that fetch files use that model.
  notebookcore::testing::FakeModelRepository repository_{ModelCatalog::find(kE2B)};
  std::shared_ptr<settings::UserDefaults> defaults_ =
      std::make_shared<settings::UserDefaults>(folder_ / "defaults.json");
  notebookcore::testing::ScriptedRuntime runtime_;
  notebookcore::EmbeddedMLX mlx_{runtime_};
  std::shared_ptr<testing::HookedEngine> engine_ = std::make_shared<testing::HookedEngine>(
      std::make_shared<notebookcore::ModelLibrary>(folder_ / "Models", repository_.url()), mlx_);
};

// Making the model writes nothing. The first refresh saves the job map even when there are no
// jobs, which turns "absent" into "{}".
TEST_F(ResourceModelTest, AFreshInstallWritesAnEmptyJobMap) {
  auto model = make();
  EXPECT_TRUE(model->online());
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(savedJobs(), "absent");
  refreshed(*model);
  EXPECT_EQ(savedJobs(), "{}");
  EXPECT_TRUE(model->inventory().empty());
  EXPECT_TRUE(model->importable().empty());
  EXPECT_TRUE(model->downloads().empty());
  EXPECT_EQ(model->message(), "");
}

// One model is installed and another lies only in the other application's folder. The second is
// importable but has no runtime model until it is imported, so looking it up gives null.
TEST_F(ResourceModelTest, RefreshListsInstalledAndImportableModels) {
  install(kE4B);
  const auto& qwen = ModelCatalog::find(kQwen);
  notebookcore::testing::writeModelFolder(folder_ / "home" / ".lmstudio" / "models" / *qwen.existingFolder,
                                          notebookcore::testing::validModelFiles(qwen));
  auto model = make();
  refreshed(*model);
  ASSERT_EQ(model->inventory().size(), 1u);
  EXPECT_EQ(model->inventory()[0].id, kE4B);
  EXPECT_NE(model->runtimeModel(kE4B), nullptr);
  EXPECT_EQ(model->runtimeModel(kQwen), nullptr);
  EXPECT_EQ(model->importable(), std::set<std::string>{kQwen});
}

TEST_F(ResourceModelTest, RefreshFollowsSavedJobsInCatalogOrder) {
  // The download of E2B fails: the repository has no such revision.
  repository_.with([](auto& config) { config.manifestStatus = 404; });
  auto model = make();
  model->perform(kE2B, "download");
  finish(*model);
  // The action ends once the download has been started, and the failure arrives later in the
  // background. Each round therefore refreshes again, and at() requires the model to have a
  // download entry after each of them.
  ASSERT_TRUE(spinUntil([&] {
    refreshed(*model);
    return model->downloads().at(kE2B).status == ModelDownload::kFailed;
  }));
  const ModelDownload failed = model->downloads().at(kE2B);
  ASSERT_TRUE(failed.error.has_value());

  // Qwen's job is saved under an id no catalog model has, E4B's was paused
  // in an earlier run.
  defaults_->setDictionary(NotebookResourceModel::kJobsSetting,
                           {{kQwen, "not-a-job"}, {kE2B, "google--gemma-4-e2b"}, {kE4B, "google--gemma-4-e4b"}});
  auto following = make();
  // The jobs are loaded on construction, before any refresh, and an unreadable id is not filtered
  // out there.
  EXPECT_EQ(following->jobs().size(), 3u);
  refreshed(*following);

  // The failed job keeps its state and is forgotten; the paused one is kept;
  // the unreadable one is kept, and its message, coming first in catalog
  // order, is replaced by the failed job's error.
  EXPECT_EQ(following->downloads().at(kE2B), failed);
  EXPECT_EQ(following->downloads().at(kE4B).status, ModelDownload::kPaused);
  EXPECT_FALSE(following->downloads().contains(kQwen));
  EXPECT_EQ(following->message(), QString::fromStdString(*failed.error));
  const std::map<std::string, std::string> kept{{kQwen, "not-a-job"}, {kE4B, "google--gemma-4-e4b"}};
  EXPECT_EQ(following->jobs(), kept);
  EXPECT_EQ(savedJobs(), nlohmann::json(kept).dump());

  // Alone, the unreadable job shows that the status is unavailable.
  defaults_->setDictionary(NotebookResourceModel::kJobsSetting, {{kQwen, "not-a-job"}});
  auto unreadable = make();
  refreshed(*unreadable);
  EXPECT_EQ(unreadable->message(), NotebookResourceModel::kStatusUnavailable);
  EXPECT_EQ(unreadable->jobs().size(), 1u);
}

// One bad value discards the whole map, including the well-formed entry beside it. The next
// refresh then saves the empty map over it.
TEST_F(ResourceModelTest, ASavedMapWithAValueThatIsNotTextIsIgnored) {
  defaults_->setDictionary(NotebookResourceModel::kJobsSetting, {{kQwen, "qwen--qwen3.5-9b"}, {kE2B, 5}});
  auto model = make();
  EXPECT_TRUE(model->jobs().empty());
  refreshed(*model);
  EXPECT_TRUE(model->downloads().empty());
  EXPECT_EQ(savedJobs(), "{}");
}

TEST_F(ResourceModelTest, AnUnreadableModelListOrImportCheckTakesTheLibraryOffline) {
  defaults_->setDictionary(NotebookResourceModel::kJobsSetting, {{kE2B, "google--gemma-4-e2b"}});
  install(kQwen);
  auto model = make();
  refreshed(*model);
  ASSERT_EQ(model->inventory().size(), 1u);

  // The model list can still be read and only the import check fails. Removing the installed model
  // and the saved setting makes visible which results were applied: the inventory becomes empty,
  // while a written job map would no longer be "absent".
  engine_->beforeImportable = [](const std::string&) { throw std::runtime_error("unreadable"); };
  std::filesystem::remove_all(modelFolder(kQwen));
  defaults_->remove(NotebookResourceModel::kJobsSetting);
  refreshed(*model);
  // The model list was read; the importable set and the job map were not.
  EXPECT_FALSE(model->online());
  EXPECT_TRUE(model->inventory().empty());
  EXPECT_EQ(savedJobs(), "absent");

  // Now the list itself fails. The model is installed again, so an inventory that stays empty
  // shows that the last list read is kept and not replaced by the new state on disk.
  engine_->beforeRuntimeModels = [] { throw std::runtime_error("unreadable"); };
  install(kQwen);
  refreshed(*model);
  EXPECT_FALSE(model->online());
  EXPECT_TRUE(model->inventory().empty());

  // Offline, actions are ignored without a message.
  model->perform(kQwen, "load");
  EXPECT_FALSE(model->busy());
  EXPECT_TRUE(runtime_.loads.empty());

  // Being offline does not block refresh(), and one refresh in which both reads succeed is enough
  // to come back online.
  engine_->beforeRuntimeModels = nullptr;
  engine_->beforeImportable = nullptr;
  refreshed(*model);
  EXPECT_TRUE(model->online());
  EXPECT_EQ(model->inventory().size(), 1u);
}

TEST_F(ResourceModelTest, LoadAndUnloadRefreshAndShowTheLoadedModel) {
  install(kQwen);
  runtime_.activeBytes = 3 * kGiB;
  runtime_.cacheBytes = 1'000'000;
  auto model = make();
  model->perform(kQwen, "load");
  // Checked before any event is processed: perform() sets busy at once, not when the work begins.
  EXPECT_TRUE(model->busy());
  finish(*model);
  EXPECT_EQ(model->message(), "");
  const RuntimeModel* loaded = model->runtimeModel(kQwen);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->instances.size(), 1u);
  EXPECT_EQ(loaded->instances[0].config.context_length, 8192);
  EXPECT_EQ(loaded->cacheBytes, 1'000'000u);
  // 3 of 16 GiB is 18.75%, shown with one decimal as 18.8%.
  EXPECT_EQ(model->memoryText(kQwen), "MLX allocated: 3.0 GB · 18.8% of RAM");

  model->perform(kQwen, "unload");
  finish(*model);
  // Unloading removes the instance only; the model stays installed and listed.
  EXPECT_TRUE(model->runtimeModel(kQwen)->instances.empty());
}

// The three calls follow each other without the event loop running, so the first must have marked
// the model busy by itself. The others are dropped and not queued: after the wait there is one
// load, no download, and the model is still loaded.
TEST_F(ResourceModelTest, ARequestWhileAnActionRunsIsIgnored) {
  install(kQwen);
  auto model = make();
  model->perform(kQwen, "load");
  model->perform(kE2B, "download");
  model->perform(kQwen, "unload");
  finish(*model);
  EXPECT_EQ(runtime_.loads.size(), 1u);
  EXPECT_TRUE(model->downloads().empty());
  ASSERT_NE(model->runtimeModel(kQwen), nullptr);
  EXPECT_EQ(model->runtimeModel(kQwen)->instances.size(), 1u);
}

TEST_F(ResourceModelTest, AFailedActionShowsItsMessageWithoutARefresh) {
  auto model = make();
  int refreshes = 0;
  QObject::connect(model.get(), &NotebookResourceModel::refreshed, model.get(), [&] { ++refreshes; });
  model->perform("other/model", "load");
  finish(*model);
  EXPECT_EQ(model->message(), "Choose a supported local model.");
  EXPECT_EQ(refreshes, 0);

  // An unknown action only clears the message.
  model->perform(kQwen, "delete");
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(model->message(), "");
  // Gives a queued signal the chance to arrive, since otherwise the zero below could pass merely
  // because nothing had been delivered yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(refreshes, 0);
}

// The folder on disk settles the matter before the repository is asked, hence no manifest request.
// With nothing to follow, no job is saved either.
TEST_F(ResourceModelTest, DownloadingAnInstalledModelRecordsNoJob) {
  install(kE2B);
  auto model = make();
  model->perform(kE2B, "download");
  finish(*model);
  EXPECT_EQ(model->downloads().at(kE2B).status, ModelDownload::kAlreadyDownloaded);
  EXPECT_EQ(model->message(), "Model is ready on this computer.");
  EXPECT_TRUE(model->jobs().empty());
  EXPECT_EQ(repository_.manifestRequests(), 0);
}

TEST_F(ResourceModelTest, DownloadPauseAndResume) {
  // Holding back this file keeps the download unfinished for as long as the test needs it.
  repository_.with([](auto& config) { config.stalled = {"model.safetensors"}; });
  auto model = make();
  model->perform(kE2B, "download");
  finish(*model);
  EXPECT_EQ(model->message(),
            "Download started. Keep Tovrin open; you can close Settings. Completed files can be reused after an "
            "interruption.");
  EXPECT_EQ(model->jobs().at(kE2B), "google--gemma-4-e2b");
  EXPECT_EQ(savedJobs(), R"({"google/gemma-4-e2b":"google--gemma-4-e2b"})");

  // Pausing cancels the job; the next refreshes read it as paused.
  ASSERT_TRUE(spinUntil([&] { return repository_.fileRequests("model.safetensors") == 1; }));
  model->perform(kE2B, "pause");
  finish(*model);
  ASSERT_TRUE(spinUntil([&] {
    refreshed(*model);
    return model->downloads().at(kE2B).status == ModelDownload::kPaused;
  }));
  EXPECT_TRUE(model->jobs().contains(kE2B));

  // Resuming finishes it; completed files are not fetched again.
  repository_.with([](auto& config) { config.stalled.clear(); });
  model->perform(kE2B, "download");
  finish(*model);
  // The installed model and the forgotten job are awaited separately, because a refresh may list
  // the model while it still finds the job unfinished.
  ASSERT_TRUE(spinUntil([&] {
    refreshed(*model);
    return model->runtimeModel(kE2B) != nullptr;
  }));
  ASSERT_TRUE(spinUntil([&] {
    refreshed(*model);
    return !model->jobs().contains(kE2B);
  }));
  // Forgetting a finished job removes it from jobs() and from the setting, but its last state
  // stays in downloads().
  EXPECT_EQ(model->downloads().at(kE2B).status, ModelDownload::kCompleted);
  EXPECT_EQ(repository_.fileRequests("config.json"), 1);
  EXPECT_EQ(savedJobs(), "{}");

  // Pausing a model without a saved job only refreshes.
  int refreshes = 0;
  QObject::connect(model.get(), &NotebookResourceModel::refreshed, model.get(), [&] { ++refreshes; });
  model->perform(kE2B, "pause");
  finish(*model);
  EXPECT_EQ(refreshes, 1);
}

// A refresh starts with no jobs and is held at the gate while a download records one. If it then
// wrote back the jobs it had started with, the new entry would be lost, both in the model and in
// the setting.
TEST_F(ResourceModelTest, ARefreshNeverLosesAJobRecordedWhileItRan) {
  repository_.with([](auto& config) { config.stalled = {"model.safetensors"}; });
  auto model = make();
  testing::Gate gate;
  engine_->beforeRuntimeModels = [&gate] { gate.wait(); };
  int refreshes = 0;
  std::string savedByTheHeldRefresh;
  QObject::connect(model.get(), &NotebookResourceModel::refreshed, model.get(), [&] {
    // Only the first signal counts, because a later refresh could save the right map and hide a
    // loss caused by the held one.
    if (++refreshes == 1) savedByTheHeldRefresh = savedJobs();
  });
  model->refresh();  // started with no saved job, held
  ASSERT_TRUE(spinUntil([&] { return gate.waiting() == 1; }));

  model->perform(kE2B, "download");
  // Waits for the job and not for the end of the action, since refreshes pass through the same
  // closed gate. finish() comes only after it is opened.
  ASSERT_TRUE(spinUntil([&] { return model->jobs().contains(kE2B); }));
  gate.open();
  finish(*model);
  EXPECT_EQ(savedByTheHeldRefresh, R"({"google/gemma-4-e2b":"google--gemma-4-e2b"})");
  EXPECT_TRUE(model->jobs().contains(kE2B));
}

TEST_F(ResourceModelTest, ImportCopiesTheOtherApplicationsFiles) {
  const auto& e2b = ModelCatalog::find(kE2B);
  notebookcore::testing::writeModelFolder(folder_ / "home" / ".lmstudio" / "models" / *e2b.existingFolder,
                                          notebookcore::testing::validModelFiles(e2b));
  auto model = make();
  refreshed(*model);
  EXPECT_EQ(model->importable(), std::set<std::string>{kE2B});
  model->perform(kE2B, "import");
  finish(*model);
  EXPECT_EQ(model->message(), "");
  EXPECT_NE(model->runtimeModel(kE2B), nullptr);
  // The files are still in the other application's folder, but an installed model is no longer
  // offered for import.
  EXPECT_TRUE(model->importable().empty());
}

TEST_F(ResourceModelTest, PollingRefreshesUntilStopped) {
  auto model = make();
  int refreshes = 0;
  QObject::connect(model.get(), &NotebookResourceModel::refreshed, model.get(), [&] { ++refreshes; });
  model->poll();
  ASSERT_TRUE(spinUntil([&] { return refreshes >= 3; }));
  model->stopPolling();
  const int stopped = refreshes;
  // The condition is never true, so this just processes events for 100 ms, and the result is
  // ignored on purpose.
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_LE(refreshes, stopped + 1);  // at most the refresh already under way
}

TEST_F(ResourceModelTest, StorageReportAndAFailedMeasurementKeepingIt) {
  auto model = make();
  // Nothing in the test creates this folder or a database in it, yet the report counts database
  // bytes, so measuring sets up a store there.
  model->refreshStorage(folder_ / "TovrinNotebooks");
  ASSERT_TRUE(spinUntil([&] { return model->storage().has_value(); }));
  const notebookcore::StorageUsage first = *model->storage();
  EXPECT_EQ(first.originalFiles, 0);
  EXPECT_GT(first.databaseBytes, 0u);
  EXPECT_EQ(model->storageError(), "");

  // A data root that is a file cannot hold a store.
  notebookcore::testing::writeFile(folder_ / "not-a-folder", "x");
  model->refreshStorage(folder_ / "not-a-folder");
  ASSERT_TRUE(spinUntil([&] { return !model->storageError().isEmpty(); }));
  EXPECT_EQ(model->storageError(), NotebookResourceModel::kStorageUnavailable);
  // A failed measurement sets the error and leaves the last good report in place.
  EXPECT_EQ(model->storage(), first);

  // The next successful measurement clears the error.
  model->refreshStorage(folder_ / "TovrinNotebooks");
  ASSERT_TRUE(spinUntil([&] { return model->storageError().isEmpty(); }));
}

}  // namespace
}  // namespace tovrin::notebooks
