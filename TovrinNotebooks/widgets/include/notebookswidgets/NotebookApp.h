// The application object. For the whole run it owns the window's model and
// the window, applies the appearance setting ("appearance": "light", "dark",
// anything else follows the desktop) with the Fusion style and the product's
// palettes, and installs the delegate's quit guard.
//
// It also owns the updates controller and puts the update and feedback
// commands in the window's menus. Every time the window is shown, the
// delegate learns the model, the statistics facade is started (it records
// its start-up events once per process) and the updates controller is
// started with the busy callback (it starts its updater once). When the application is about to quit, the delegate cancels the
// running operation and silences speech; destroying the application object
// then closes the window and lets the model wait, for a bounded time, for its
// running work to stop.
#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "notebooks/NotebookModel.h"
#include "notebookswidgets/SourceChooser.h"

namespace tovrin::distribution {
class AppUpdates;
}
namespace tovrin::settings {
class ApplicationInfo;
}
namespace tovrin::ui {
class AppearanceController;
class AppearanceSetting;
class TovrinSignals;
}  // namespace tovrin::ui

namespace tovrin::notebooks {

class NotebookDelegate;
class NotebookWindow;

class NotebookApp : public QObject {
  Q_OBJECT

 public:
  // `services.recordQuery`, when empty, records "notebook.query" through
  // `statistics`. Needs the QApplication.
  NotebookApp(NotebookModel::Services services, ui::TovrinSignals& statistics,
              SourceChooser chooser = chooseSourceFiles, QObject* parent = nullptr);
  ~NotebookApp() override;

  // The application's name, version and desktop entry from its information
  // keys, for the desktop and the window titles.
  static void describeApplication(const settings::ApplicationInfo& info);

  void show();

  NotebookModel& model() const { return *model_; }
  NotebookWindow& window() const { return *window_; }
  NotebookDelegate& delegate() const { return *delegate_; }
  ui::AppearanceSetting& appearance() const { return *appearance_; }
  ui::AppearanceController& appearanceController() const { return *appearanceController_; }
  distribution::AppUpdates& updates() const { return *updates_; }

  // What the updates controller asks before an update relaunches the
  // application: whether `model` runs an operation; busy when it is gone.
  static std::function<bool()> updaterIsBusy(NotebookModel* model);

 private:
  void onAppear();

  ui::TovrinSignals& statistics_;
  std::unique_ptr<NotebookDelegate> delegate_;
  std::unique_ptr<ui::AppearanceSetting> appearance_;
  std::unique_ptr<ui::AppearanceController> appearanceController_;
  std::unique_ptr<distribution::AppUpdates> updates_;
  std::unique_ptr<NotebookModel> model_;
  std::unique_ptr<NotebookWindow> window_;
};

}  // namespace tovrin::notebooks
