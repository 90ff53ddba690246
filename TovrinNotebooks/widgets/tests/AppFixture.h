// A fixture that runs the real application object over a temporary data
// folder and user defaults: the model, the window, the delegate and the
// appearance, with a statistics facade of its own that sends nothing, a
// silent speaker and a file chooser that answers with `chosen`.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "WidgetTestSupport.h"
#include "notebookcore/LocalNotebookEngine.h"
#include "notebookcore/ModelLibrary.h"
#include "notebooks/NotebookModel.h"
#include "notebookswidgets/NewNotebookSheet.h"
#include "notebookswidgets/NotebookApp.h"
#include "notebookswidgets/NotebookView.h"
#include "notebookswidgets/NotebookWindow.h"
#include "notebookswidgets/Sidebar.h"
#include "settings/ApplicationInfo.h"
#include "settings/UserDefaults.h"
#include "ui/TovrinSignals.h"

namespace tovrin::notebooks::testing {

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() { application(); }
  // A test that left an import waiting lets it go, so the model's shutdown
  // does not wait for it.
  ~AppFixture() override { gate->open(); }

  std::filesystem::path root() const { return folder / "TovrinNotebooks"; }

  NotebookModel::Services services() {
    NotebookModel::Services services;
    services.root = root();
    services.defaults = defaults;
    services.speaker = speaker;
    // An answer engine over an empty model library of the temporary folder.
    services.engine = std::make_shared<notebookcore::LocalNotebookEngine>(
        std::make_shared<notebookcore::ModelLibrary>(folder / "Models"));
    return services;
  }

  // Additions of sources wait at `gate` until it opens.
  NotebookModel::Services gatedServices() {
    NotebookModel::Services gated = services();
    gated.openStore = [gate = gate](const std::filesystem::path& at) {
      auto store = std::make_shared<HookedStore>(at);
      store->beforeAddSource = [gate](const foundation::Uuid&, std::string_view) { gate->wait(); };
      return store;
    };
    return gated;
  }

  // Starts the application with `services` and shows its window; returns
  // once the model's start-up reload has arrived.
  NotebookApp& start(NotebookModel::Services with) {
    app = std::make_unique<NotebookApp>(std::move(with), *statistics, [this](QWidget*) { return chosen; });
    app->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    EXPECT_TRUE(spinUntil([this] { return model().connection() != "Not checked"; }));
    return *app;
  }
  NotebookApp& start() { return start(services()); }

  NotebookModel& model() const { return app->model(); }
  NotebookView& view() const { return *app->window().view(); }

  // Creates a notebook through "New notebook" and waits until it is selected.
  void createNotebook(const QString& name) {
    view().sidebar()->newNotebookButton()->click();
    NewNotebookSheet* sheet = view().newNotebookSheet();
    ASSERT_TRUE(sheet->isVisible());
    QTest::keyClicks(sheet->nameField(), name);
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] {
      return !model().busy() && model().selectedNotebook() && model().selectedNotebook()->title == name.trimmed().toStdString();
    }));
  }

  // Imports `files` through "Add sources" and waits for the operation to end.
  void addSources(std::vector<std::filesystem::path> files) {
    chosen = std::move(files);
    view().chooseSources();
    ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  }

  // Starts importing `files` through "Add sources" with gatedServices() and
  // returns once the first file's addition waits at `gate`.
  void startHeldImport(std::vector<std::filesystem::path> files) {
    chosen = std::move(files);
    view().chooseSources();
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
  }

  tovrin::testing::TemporaryFolder folder;
  std::shared_ptr<settings::UserDefaults> defaults =
      std::make_shared<settings::UserDefaults>(folder / "app.tovrin.notebooks.json");
  std::unique_ptr<ui::TovrinSignals> statistics = std::make_unique<ui::TovrinSignals>(
      settings::ApplicationInfo(nlohmann::json{{"CFBundleIdentifier", "app.tovrin.notebooks"}}), defaults);
  std::shared_ptr<SilentSpeaker> speaker = std::make_shared<SilentSpeaker>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::vector<std::filesystem::path> chosen;
  std::unique_ptr<NotebookApp> app;
};

}  // namespace tovrin::notebooks::testing
