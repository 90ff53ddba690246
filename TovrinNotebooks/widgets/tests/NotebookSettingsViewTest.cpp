// The settings sheet under the offscreen platform, bound to a real window
// model and to a real model library in a temporary folder that downloads
// from a repository server on 127.0.0.1; the runtime loads a tiny model.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "HookedEngine.h"
#include "TinyModelRuntime.h"
#include "WidgetTestSupport.h"
#include "notebookcore/EmbeddedMLX.h"
#include "notebookcore/LocalNotebookEngine.h"
#include "notebookcore/ModelCatalog.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/FileSizeText.h"
#include "notebooks/NotebookModel.h"
#include "notebooks/OperationContext.h"
#include "notebookswidgets/GeneralTab.h"
#include "notebookswidgets/ModelRow.h"
#include "notebookswidgets/ModelsTab.h"
#include "notebookswidgets/NotebookSettingsView.h"
#include "notebookswidgets/SegmentedPicker.h"
#include "notebookswidgets/StorageTab.h"
#include "settings/ApplicationInfo.h"
#include "settings/UserDefaults.h"
#include "support/FakeModelRepository.h"
#include "ui/AppearancePicker.h"
#include "ui/AppearanceSetting.h"
#include "ui/SupportSettingsFooter.h"
#include "ui/TovrinSignals.h"

namespace tovrin::notebooks {
namespace {

using notebookcore::ModelCatalog;
using notebookcore::ModelDownload;
using testing::spinUntil;

// RAM is given in binary units here: 16 * kGiB must read as "16.0 GB" in the RAM line, whereas
// file sizes go by decimal units, so 4,400,000,000 bytes read as "4.4 GB".
constexpr std::uint64_t kGiB = 1ull << 30;
const std::string kQwen = "qwen/qwen3.5-9b";
const std::string kE2B = "google/gemma-4-e2b";
const std::string kE4B = "google/gemma-4-e4b";

// Shared set-up for the sheet tests. The window model and the sheet get separate engine objects,
// but both stand on the same `library` and `mlx`, so a load made through the sheet can be checked
// on `mlx` directly. Hooks set on `engine` act on the sheet's calls and leave the window model's
// engine alone.
class SettingsSheetTest : public ::testing::Test {
 protected:
  // Runs after the members below are initialised, so the library, runtime and defaults already
  // exist when the window model takes its services.
  SettingsSheetTest() {
    NotebookModel::Services services;
    services.root = folder / "TovrinNotebooks";
    services.defaults = defaults;
    services.speaker = std::make_shared<testing::SilentSpeaker>();
    services.engine = std::make_shared<notebookcore::LocalNotebookEngine>(library, mlx);
    model = std::make_unique<NotebookModel>(std::move(services));
    // Waits for the model's own start-up check to report, so a test doesn't begin while the
    // connection is still unknown.
    EXPECT_TRUE(spinUntil([&] { return model->connection() != "Not checked"; }));
    host.resize(1180, 780);
    host.show();
  }

  // The gate opens first, because a test that stopped at a failed ASSERT may have left a worker
  // waiting on it. The sheet goes next, while the model, appearance and statistics it points to
  // are still alive. Deleting it also takes it out of `host`, so the parent won't delete it a
  // second time.
  ~SettingsSheetTest() override {
    gate->open();
    delete sheet;
  }

  // Opens a sheet over `host` and waits for its first refresh.
  NotebookSettingsView& open(std::uint64_t ram = 16 * kGiB) {
    SettingsServices services;
    // The factory captures `this` and the chosen RAM size, so the fixture must outlive the sheet.
    // Passing RAM in keeps the percentages and suggestions independent of the machine that runs
    // the tests.
    services.resources = [this, ram] {
      return NotebookResourceModel::Services{defaults, engine, ram, std::chrono::milliseconds(20)};
    };
    services.appearance = &appearance;
    services.statistics = &statistics;
    // Records the folder instead of opening a file manager; the storage test compares the list
    // afterwards.
    services.openFolder = [this](const std::filesystem::path& folder) { opened.push_back(folder); };
    sheet = new NotebookSettingsView(*model, services, &host);
    // The counter is a local captured by reference, so the connection has to be cut before this
    // function returns; a later refresh would otherwise write to a dead variable. Connecting
    // before `open()` makes sure the first refresh can't be missed.
    int refreshes = 0;
    const QMetaObject::Connection counting = QObject::connect(
        &sheet->resources(), &NotebookResourceModel::refreshed, sheet, [&refreshes] { ++refreshes; });
    // QDialog::open() shows the sheet window-modal and returns at once, which lets the test go on
    // driving it; exec() would block here.
    sheet->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_TRUE(spinUntil([&] { return refreshes > 0; }));
    QObject::disconnect(counting);
    return *sheet;
  }

  // Looks the row up in the current sheet on each call. It needs an earlier `open()` and an id
  // from the catalog, since neither pointer is checked.
  ModelRow& row(const std::string& id) const { return *sheet->modelsTab()->row(id); }
  // Tells whether the sheet's own action has ended, not whether the window model is busy; that is
  // `model->busy()`. A started download goes on as a background job while this is already true, so
  // tests of downloads wait for a row change as well.
  bool idle() const { return !sheet->resources().busy(); }
  // Writes the files straight into the library's folder without going through the library. The
  // tests call it before `open()`, so the first refresh already finds the model on disk.
  void install(const std::string& id) const {
    notebookcore::testing::writeModelFolder(folder / "Models" / ModelCatalog::find(id).folderName(),
                                            notebookcore::testing::validModelFiles(ModelCatalog::find(id)));
  }

  // Members are initialised in declaration order and destroyed in reverse, so the order here
  // matters. QApplication has to exist before `host`, and the folder before the members that build
  // paths in it.
  QApplication& application = testing::application();  // before any widget
  tovrin::testing::TemporaryFolder folder;
  // Points the home folder into the temporary folder, so the search for another application's
  // downloads sees what a test put there and not the real user's files.
  tovrin::testing::ScopedEnv home{"HOME", (folder / "home").c_str()};
  // Serves the files of the E2B model, which is why the download tests use that row. It comes
  // before `library`, which takes its URL.
  notebookcore::testing::FakeModelRepository repository{ModelCatalog::find(kE2B)};
  testing::TinyModelRuntime runtime{folder / "tiny"};
  notebookcore::EmbeddedMLX mlx{runtime};
  std::shared_ptr<notebookcore::ModelLibrary> library =
      std::make_shared<notebookcore::ModelLibrary>(folder / "Models", repository.url());
  std::shared_ptr<testing::HookedEngine> engine = std::make_shared<testing::HookedEngine>(library, mlx);
  std::shared_ptr<settings::UserDefaults> defaults =
      std::make_shared<settings::UserDefaults>(folder / "app.tovrin.notebooks.json");
  ui::AppearanceSetting appearance{defaults};
  ui::TovrinSignals statistics{
      settings::ApplicationInfo(nlohmann::json{{"CFBundleIdentifier", "app.tovrin.notebooks"}}), defaults};
  // Shared ownership lets a hook or operation keep its own copy, so a worker can still use the
  // gate whatever the fixture does.
  std::shared_ptr<testing::Gate> gate = std::make_shared<testing::Gate>();
  std::unique_ptr<NotebookModel> model;
  // Declared after `model`, so it is destroyed before it.
  QWidget host;
  NotebookSettingsView* sheet = nullptr;
  std::vector<std::filesystem::path> opened;
};

TEST_F(SettingsSheetTest, OpensOnModelsWithEveryCatalogModelInOrder) {
  NotebookSettingsView& settings = open();
  EXPECT_TRUE(settings.isModal());
  EXPECT_EQ(settings.windowModality(), Qt::WindowModal);
  EXPECT_EQ(settings.tab(), "Models");
  // isVisible() is also false when a parent is hidden, so the row checks below hold only while the
  // Models page is the current one.
  EXPECT_TRUE(settings.modelsTab()->isVisible());
  EXPECT_FALSE(settings.storageTab()->isVisible());

  const std::vector<ModelRow*>& rows = settings.modelsTab()->rows();
  // An ASSERT, because the loop indexes `expected` by row and a fourth row would read past its
  // end.
  ASSERT_EQ(rows.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"Qwen3.5 9B", "Download ≈ 6 GB · Not downloaded"},
      {"Gemma 4 E2B", "Download ≈ 4.4 GB · Not downloaded"},
      {"Gemma 4 E4B", "Download ≈ 6.4 GB · Not downloaded"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->title()->text(), expected[i].first);
    EXPECT_EQ(rows[i]->status()->text(), expected[i].second);
    EXPECT_TRUE(rows[i]->downloadButton()->isVisible());
    EXPECT_TRUE(rows[i]->downloadButton()->isEnabled());
    EXPECT_FALSE(rows[i]->useButton()->isVisible());
    EXPECT_FALSE(rows[i]->importButton()->isVisible());
    EXPECT_FALSE(rows[i]->progressText()->isVisible());
    EXPECT_FALSE(rows[i]->suggestion()->isVisible());
  }
  // The percentage comes from the upper bound: 10.4 of 16 is 65%.
  EXPECT_EQ(rows[0]->memory()->text(), "6.6 GB–10.4 GB · up to 65% of RAM (estimated)");
  // The default engine is the first model.
  EXPECT_TRUE(rows[0]->selectedMark()->isVisible());
  EXPECT_FALSE(rows[1]->selectedMark()->isVisible());
  EXPECT_EQ(settings.modelsTab()->ramLine()->text(), "16.0 GB RAM installed · 0 model loaded in Tovrin");
  EXPECT_TRUE(settings.modelsTab()->ramWarning()->isVisible());
  EXPECT_EQ(settings.modelsTab()->sourceSearchButton()->text(), "Use without a model");
  EXPECT_EQ(settings.modelsTab()->runtimeLabel()->text(), "Embedded MLX ready");
  EXPECT_FALSE(settings.busyRow()->isVisible());
  EXPECT_FALSE(settings.messageLabel()->isVisible());

  // The General page holds the appearance picker and the statistics footer.
  QTest::mouseClick(settings.tabPicker()->option("General"), Qt::LeftButton);
  EXPECT_EQ(settings.tab(), "General");
  EXPECT_TRUE(settings.generalTab()->appearancePicker()->isVisible());
  EXPECT_TRUE(settings.generalTab()->footer()->isVisible());
  EXPECT_FALSE(settings.modelsTab()->isVisible());
}

// With 24 GB, half is 12 and the first model's upper estimate of 10.4 GB fits. With 16 GB, half is
// 8 and it doesn't, which is why the previous test expects no suggestion on that row.
TEST_F(SettingsSheetTest, SuggestsTheFirstModelThatFitsInHalfTheMemory) {
  NotebookSettingsView& settings = open(24 * kGiB);
  EXPECT_TRUE(row(kQwen).suggestion()->isVisible());
  EXPECT_EQ(row(kQwen).suggestion()->text(), "Suggested for this computer");
  EXPECT_FALSE(row(kE2B).suggestion()->isVisible());
  EXPECT_FALSE(settings.modelsTab()->ramWarning()->isVisible());
  EXPECT_EQ(settings.modelsTab()->ramLine()->text(), "24.0 GB RAM installed · 0 model loaded in Tovrin");
}

TEST_F(SettingsSheetTest, DownloadShowsItsProgressAndThenTheModelOnDisk) {
  // The server holds back the weights file, so the job stays unfinished while the row is examined.
  // It must be set before the click, or the small download could be over first.
  repository.with([](auto& config) { config.stalled = {"model.safetensors"}; });
  NotebookSettingsView& settings = open();
  QTest::mouseClick(row(kE2B).downloadButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return idle() && row(kE2B).progressText()->isVisible(); }));
  EXPECT_EQ(settings.messageLabel()->text(),
            "Download started. Keep Tovrin open; you can close Settings. Completed files can be reused after an "
            "interruption.");
  // The poll follows the running job until its bytes are counted.
  ASSERT_TRUE(spinUntil([&] { return row(kE2B).progress()->isVisible(); }));
  // One or two digits, because a stalled job can't reach 100%. Before the byte counts are known
  // the line has no percentage at all, hence the wait for the bar above.
  EXPECT_TRUE(QRegularExpression("^\\d{1,2}% · Downloading$").match(row(kE2B).progressText()->text()).hasMatch())
      << row(kE2B).progressText()->text().toStdString();
  EXPECT_TRUE(row(kE2B).pauseButton()->isVisible());
  EXPECT_FALSE(row(kE2B).downloadButton()->isEnabled());
  EXPECT_FALSE(row(kE2B).importButton()->isVisible());

  repository.with([](auto& config) { config.stalled.clear(); });
  ASSERT_TRUE(spinUntil([&] { return row(kE2B).status()->text().startsWith("On disk "); }));
  EXPECT_TRUE(row(kE2B).status()->text().endsWith(" · Not loaded"));
  EXPECT_TRUE(row(kE2B).useButton()->isVisible());
  EXPECT_TRUE(row(kE2B).loadButton()->isVisible());
  EXPECT_FALSE(row(kE2B).downloadButton()->isVisible());
  ASSERT_TRUE(spinUntil([&] { return !row(kE2B).progressText()->isVisible(); }));  // completed: no section
  // A completed job is dropped from the followed jobs, unlike a paused one, which stays there.
  EXPECT_FALSE(settings.resources().jobs().contains(kE2B));
}

TEST_F(SettingsSheetTest, PauseAndResumeReuseCompletedFiles) {
  repository.with([](auto& config) { config.stalled = {"model.safetensors"}; });
  open();
  QTest::mouseClick(row(kE2B).downloadButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return idle() && row(kE2B).pauseButton()->isVisible(); }));
  // Pausing must come after the server has seen the request for the weights. An earlier pause
  // would leave that file unrequested, and the count of 2 at the end would not be reached.
  ASSERT_TRUE(spinUntil([&] { return repository.fileRequests("model.safetensors") == 1; }));
  QTest::mouseClick(row(kE2B).pauseButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return row(kE2B).pausedNote()->isVisible(); }));
  EXPECT_EQ(row(kE2B).pausedNote()->text(), "Paused. Resume reuses completed files.");
  EXPECT_FALSE(row(kE2B).pauseButton()->isVisible());
  EXPECT_EQ(row(kE2B).downloadButton()->text(), "Resume download");
  EXPECT_TRUE(row(kE2B).downloadButton()->isEnabled());
  // Import stays locked while the job is followed.
  EXPECT_TRUE(sheet->resources().jobs().contains(kE2B));

  // The stall is lifted before resuming; otherwise the second request would hang like the first.
  repository.with([](auto& config) { config.stalled.clear(); });
  QTest::mouseClick(row(kE2B).downloadButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return row(kE2B).status()->text().startsWith("On disk "); }));
  // The first run finished config.json, so resuming doesn't ask for it again and its count stays
  // 1. The weights were cut off, so they are requested once per run, 2 in all.
  EXPECT_EQ(repository.fileRequests("config.json"), 1);
  EXPECT_EQ(repository.fileRequests("model.safetensors"), 2);
}

TEST_F(SettingsSheetTest, ImportsExistingFilesOfTheOtherApplication) {
  const ModelCatalog& e2b = ModelCatalog::find(kE2B);
  // Lies under the redirected HOME. The dereference needs a catalog entry that names an existing
  // folder, which E2B does.
  const std::filesystem::path source = folder / "home" / ".lmstudio" / "models" / *e2b.existingFolder;
  notebookcore::testing::writeModelFolder(source, notebookcore::testing::validModelFiles(e2b));
  open();
  ASSERT_TRUE(row(kE2B).importButton()->isVisible());
  EXPECT_TRUE(row(kE2B).importButton()->isEnabled());
  EXPECT_EQ(row(kE2B).importButton()->toolTip(),
            "Copy compatible existing downloads into Tovrin’s own model library. The original files are preserved.");
  EXPECT_FALSE(row(kQwen).importButton()->isVisible());

  QTest::mouseClick(row(kE2B).importButton(), Qt::LeftButton);
  // Being idle is enough here: the copy is part of the action itself, with no background job to
  // follow as for a download.
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_TRUE(row(kE2B).status()->text().startsWith("On disk "));
  EXPECT_FALSE(row(kE2B).importButton()->isVisible());
  EXPECT_EQ(notebookcore::testing::listing(source).size(), 4u);  // the source stays
  EXPECT_EQ(sheet->messageLabel()->text(), "");
}

TEST_F(SettingsSheetTest, LoadsAndUnloadsATinyModel) {
  install(kE2B);
  NotebookSettingsView& settings = open();
  ASSERT_TRUE(row(kE2B).loadButton()->isVisible());
  QTest::mouseClick(row(kE2B).loadButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_EQ(settings.messageLabel()->text(), "");
  EXPECT_TRUE(row(kE2B).status()->text().endsWith(" · Loaded (1)"));
  EXPECT_EQ(row(kE2B).context()->text(), "Context limit: 8,192 tokens");
  // Once loaded, the line switches from the catalog estimate to the memory MLX has allocated;
  // after unloading it goes back to the estimate.
  EXPECT_TRUE(row(kE2B).memory()->text().startsWith("MLX allocated: "));
  EXPECT_TRUE(row(kE2B).memory()->text().endsWith("% of RAM"));
  EXPECT_TRUE(row(kE2B).cache()->isVisible());
  EXPECT_TRUE(row(kE2B).cache()->text().startsWith("Reusable MLX cache: "));
  EXPECT_TRUE(row(kE2B).unloadButton()->isVisible());
  EXPECT_FALSE(row(kE2B).loadButton()->isVisible());
  EXPECT_EQ(settings.modelsTab()->ramLine()->text(), "16.0 GB RAM installed · 1 model loaded in Tovrin");
  // Asks the runtime itself, so the test doesn't rest on the labels alone.
  EXPECT_EQ(mlx.loadedModelID(), kE2B);

  QTest::mouseClick(row(kE2B).unloadButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_TRUE(row(kE2B).status()->text().endsWith(" · Not loaded"));
  EXPECT_FALSE(row(kE2B).context()->isVisible());
  EXPECT_FALSE(row(kE2B).cache()->isVisible());
  EXPECT_TRUE(row(kE2B).memory()->text().endsWith("(estimated)"));
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
}

TEST_F(SettingsSheetTest, ChoosingAModelAndUsingNoModel) {
  install(kE2B);
  NotebookSettingsView& settings = open();
  QTest::mouseClick(row(kE2B).useButton(), Qt::LeftButton);
  // Checked right after the click without waiting: the choice takes effect at once, in the window
  // model and in the stored defaults.
  EXPECT_EQ(model->engineID(), QString::fromStdString(kE2B));
  EXPECT_EQ(defaults->stringValue("notebookEngine"), kE2B);
  EXPECT_TRUE(row(kE2B).selectedMark()->isVisible());
  EXPECT_FALSE(row(kQwen).selectedMark()->isVisible());
  EXPECT_FALSE(row(kE2B).useButton()->isEnabled());

  QTest::mouseClick(row(kE2B).loadButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return idle() && row(kE2B).unloadButton()->isVisible(); }));

  // Source search unloads the loaded model.
  QPushButton* none = settings.modelsTab()->sourceSearchButton();
  QTest::mouseClick(none, Qt::LeftButton);
  EXPECT_EQ(model->engineID(), "source-search");
  EXPECT_EQ(none->text(), "Selected");
  EXPECT_FALSE(none->isEnabled());
  // "source-search" is an engine id without a row, so no row may carry the mark.
  for (ModelRow* each : settings.modelsTab()->rows()) EXPECT_FALSE(each->selectedMark()->isVisible());
  ASSERT_TRUE(spinUntil([&] { return idle() && row(kE2B).loadButton()->isVisible(); }));
  EXPECT_EQ(mlx.loadedModelID(), std::nullopt);
  EXPECT_TRUE(row(kE2B).useButton()->isEnabled());
}

TEST_F(SettingsSheetTest, ClosingIsRefusedWhileAModelActionRuns) {
  // Blocks the download's start inside the engine call, which keeps the sheet's action running for
  // as long as the test needs. The call has to run off the GUI thread, or the wait would freeze
  // the test itself.
  engine->beforeStartDownload = [gate = gate](const std::string&) { gate->wait(); };
  install(kQwen);
  NotebookSettingsView& settings = open();
  QTest::mouseClick(row(kE2B).downloadButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));

  EXPECT_TRUE(settings.busyRow()->isVisible());
  EXPECT_FALSE(settings.doneButton()->isEnabled());
  // Tries the three ways out of a dialog: the Escape key, close() and reject(). Each must leave
  // the sheet open while the action runs.
  QTest::keyClick(&settings, Qt::Key_Escape);
  settings.close();
  settings.reject();
  EXPECT_TRUE(settings.isVisible());
  // Qwen was installed so that its Use and Load buttons are there to be locked; E4B stands for a
  // row that is still to be downloaded.
  for (QPushButton* locked : {row(kQwen).useButton(), row(kQwen).loadButton(), row(kE4B).downloadButton(),
                              settings.modelsTab()->sourceSearchButton()}) {
    EXPECT_FALSE(locked->isEnabled()) << locked->text().toStdString();
  }
  // Refreshing and showing files stay available during an action, as does switching tabs below.
  for (QPushButton* free : {settings.modelsTab()->refreshButton(), settings.storageTab()->refreshButton(),
                            settings.storageTab()->showFilesButton()}) {
    EXPECT_TRUE(free->isEnabled()) << free->text().toStdString();
  }
  QTest::mouseClick(settings.tabPicker()->option("Storage"), Qt::LeftButton);
  EXPECT_TRUE(settings.storageTab()->isVisible());
  EXPECT_TRUE(settings.busyRow()->isVisible());

  gate->open();
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_FALSE(settings.busyRow()->isVisible());
  EXPECT_TRUE(settings.doneButton()->isEnabled());
  QTest::keyClick(&settings, Qt::Key_Escape);
  EXPECT_FALSE(settings.isVisible());
}

TEST_F(SettingsSheetTest, AnOperationOfTheWindowLocksTheRowsButNotDone) {
  install(kQwen);
  NotebookSettingsView& settings = open();
  // Runs through the window model, not the sheet, so the sheet's own resources aren't busy. Rows
  // lock because the model is in use, while Done stays free because no sheet action would be
  // interrupted.
  ASSERT_TRUE(model->run("Waiting", [gate = gate](OperationContext&) { gate->wait(); }));
  for (QPushButton* locked : {row(kQwen).loadButton(), row(kE2B).downloadButton(),
                              settings.modelsTab()->sourceSearchButton()}) {
    EXPECT_FALSE(locked->isEnabled()) << locked->text().toStdString();
  }
  EXPECT_TRUE(settings.doneButton()->isEnabled());
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !model->busy(); }));
  EXPECT_TRUE(row(kQwen).loadButton()->isEnabled());
}

TEST_F(SettingsSheetTest, AnUnreadableLibraryShowsNoStatusAndLocksTheRows) {
  // Set before `open()`, so the very first refresh fails. `open()` still returns, because
  // `refreshed` is emitted after a failed refresh too.
  engine->beforeRuntimeModels = [] { throw std::runtime_error("unreadable"); };
  NotebookSettingsView& settings = open();
  EXPECT_EQ(settings.modelsTab()->runtimeLabel()->text(), "Local model library unavailable");
  for (ModelRow* each : settings.modelsTab()->rows()) {
    EXPECT_EQ(each->status()->text(), "Model status unavailable");
    EXPECT_FALSE(each->downloadButton()->isEnabled());
  }
  EXPECT_TRUE(settings.modelsTab()->refreshButton()->isEnabled());
  // Working without a model doesn't depend on the library, so this choice remains.
  EXPECT_TRUE(settings.modelsTab()->sourceSearchButton()->isEnabled());
  EXPECT_TRUE(settings.doneButton()->isEnabled());

  // Removing the hook lets the next refresh succeed, which shows that the failure isn't kept.
  engine->beforeRuntimeModels = nullptr;
  QTest::mouseClick(settings.modelsTab()->refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return settings.modelsTab()->runtimeLabel()->text() == "Embedded MLX ready"; }));
  EXPECT_TRUE(row(kE2B).downloadButton()->isEnabled());
}

TEST_F(SettingsSheetTest, StorageFiguresMatchTheLibraryOnDisk) {
  ASSERT_TRUE(model->createNotebook("Harbour"));
  // Each operation must end before the next one starts, and the import needs the notebook that was
  // just created.
  ASSERT_TRUE(spinUntil([&] { return !model->busy(); }));
  ASSERT_TRUE(model->importSources({testing::writePdf(folder / "in" / "minutes.pdf", {"Page one.", "Page two."})}));
  ASSERT_TRUE(spinUntil([&] { return !model->busy(); }));
  ASSERT_EQ(model->error(), "");

  NotebookSettingsView& settings = open();
  QTest::mouseClick(settings.tabPicker()->option("Storage"), Qt::LeftButton);
  StorageTab* storage = settings.storageTab();
  ASSERT_TRUE(spinUntil([&] { return settings.resources().storage().has_value(); }));
  EXPECT_FALSE(storage->measuring()->isVisible());

  const std::filesystem::path root = folder / "TovrinNotebooks";
  // Adds up the originals by walking the folder, so the store's report is checked against the disk
  // and not just against itself.
  std::uint64_t originalBytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "Originals")) {
    if (entry.is_regular_file()) originalBytes += entry.file_size();
  }
  const notebookcore::StorageUsage report = notebookcore::NotebookStore(root).storageUsage();
  EXPECT_EQ(report.originalBytes, originalBytes);
  EXPECT_EQ(storage->originalFiles()->text(), "1 files · " + fileSizeText(originalBytes));
  EXPECT_EQ(storage->extractedPassages()->text(), "2");  // one source per page
  EXPECT_EQ(storage->libraryDatabase()->text(), fileSizeText(report.databaseBytes));
  // Requires a report with an index size; the dereference has no fallback. The case without one is
  // covered by StorageTabTest.
  EXPECT_EQ(storage->fullTextIndex()->text(), fileSizeText(*report.fullTextIndexBytes));
  EXPECT_EQ(storage->vectorIndex()->text(), "Not created");
  // The index isn't added, since its bytes are already part of the database.
  EXPECT_EQ(storage->totalLibrary()->text(), fileSizeText(originalBytes + report.databaseBytes));

  QTest::mouseClick(storage->showFilesButton(), Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{root});

  // "Refresh storage" measures again.
  ASSERT_TRUE(model->importSources({testing::writeFile(folder / "in" / "plan.txt", "Dredging starts in March.")}));
  ASSERT_TRUE(spinUntil([&] { return !model->busy(); }));
  QTest::mouseClick(storage->refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return storage->extractedPassages()->text() == "3"; }));
  EXPECT_TRUE(storage->originalFiles()->text().startsWith("2 files · "));
}

TEST_F(SettingsSheetTest, ANewSheetOpensOnModels) {
  open();
  QTest::mouseClick(sheet->tabPicker()->option("Storage"), Qt::LeftButton);
  QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet->isVisible());
  // Closing only hides the sheet, so it is deleted here; `open()` then replaces the pointer before
  // anything reads it.
  delete sheet;
  open();
  EXPECT_EQ(sheet->tab(), "Models");
  EXPECT_TRUE(sheet->modelsTab()->isVisible());
}

TEST(StorageTabTest, MeasuringErrorAndAReportWithoutAnIndexSize) {
  // There is no fixture here to create the QApplication that a widget needs.
  testing::application();
  StorageTab tab;
  tab.show();
  // No report and no error means the measurement is still running.
  tab.showReport(std::nullopt, QString());
  EXPECT_TRUE(tab.measuring()->isVisible());
  EXPECT_FALSE(tab.originalFiles()->isVisible());
  EXPECT_FALSE(tab.errorLabel()->isVisible());

  tab.showReport(std::nullopt, "Storage could not be measured. Try Refresh again.");
  EXPECT_FALSE(tab.measuring()->isVisible());
  EXPECT_FALSE(tab.originalFiles()->isVisible());
  EXPECT_EQ(tab.errorLabel()->text(), "Storage could not be measured. Try Refresh again.");
  EXPECT_TRUE(tab.errorLabel()->isVisible());

  // The values are the number of originals, their bytes, the database bytes, the index bytes
  // (unknown here) and the number of passages.
  const notebookcore::StorageUsage report{12, 4'400'000'000, 1'000'000, std::nullopt, 30};
  // An error doesn't hide a report that is present: the figures and the message appear together.
  tab.showReport(report, "Storage could not be measured. Try Refresh again.");
  EXPECT_TRUE(tab.originalFiles()->isVisible());
  EXPECT_TRUE(tab.errorLabel()->isVisible());
  EXPECT_EQ(tab.originalFiles()->text(), "12 files · 4.4 GB");
  EXPECT_EQ(tab.extractedPassages()->text(), "30");
  EXPECT_EQ(tab.fullTextIndex()->text(), "Included in database");
  EXPECT_EQ(tab.totalLibrary()->text(), "4.4 GB");  // 4,401,000,000 bytes: originals and database only
}

TEST(ModelRowTest, DownloadLine) {
  // The fields are job id, state, total bytes, received bytes and error. Percentages are cut, not
  // rounded: 999,999 of 1,000,000 gives 99%, so a running job doesn't claim 100% early. A zero or
  // missing total, or a missing received count, gives no percentage, and the line falls back to
  // the plain state. The error text isn't part of the line.
  const std::pair<ModelDownload, const char*> cases[] = {
      {{"j", "downloading", 1'000'000, 420'000, {}}, "42% · Downloading"},
      {{"j", "downloading", 1'000'000, 999'999, {}}, "99% · Downloading"},
      {{"j", "paused", 100, 100, {}}, "100% · Paused"},
      {{"j", "failed", 100, 7, "Network down"}, "7% · Failed"},
      {{"j", "downloading", 0, 0, {}}, "Download: downloading"},
      {{"j", "paused", 100, std::nullopt, {}}, "Download: paused"},
      {{"j", "failed", std::nullopt, std::nullopt, {}}, "Download: failed"},
  };
  for (const auto& [download, text] : cases) EXPECT_EQ(ModelRow::downloadText(download), text);
}

}  // namespace
}  // namespace tovrin::notebooks
