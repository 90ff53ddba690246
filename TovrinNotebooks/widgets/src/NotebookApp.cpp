/*
 * Puts the application together and owns its long-lived parts: appearance, model, window, quit
 * delegate and updater. The constructor builds them in order of dependence, and the destructor
 * takes the window down before the model. Statistics, the updater and the delegate's link to the
 * model start only in onAppear, once the window reports that it is shown.
 */
#include "notebookswidgets/NotebookApp.h"

#include <QApplication>
#include <QPointer>

#include "distribution/AppUpdates.h"
#include "notebookswidgets/NotebookDelegate.h"
#include "notebookswidgets/NotebookMenus.h"
#include "notebookswidgets/NotebookSettingsView.h"
#include "notebookswidgets/NotebookView.h"
#include "notebookswidgets/NotebookWindow.h"
#include "settings/ApplicationInfo.h"
#include "telemetry/TovrinEvent.h"
#include "ui/AppearanceController.h"
#include "ui/AppearanceSetting.h"
#include "ui/TovrinSignals.h"

namespace tovrin::notebooks {

NotebookApp::NotebookApp(NotebookModel::Services services, ui::TovrinSignals& statistics, SourceChooser chooser,
                         QObject* parent)
    : QObject(parent),
      statistics_(statistics),
      delegate_(std::make_unique<NotebookDelegate>()),
      updates_(std::make_unique<distribution::AppUpdates>(statistics, statistics.info())) {
  // Everything needed from services has to be read before it is moved into the model further down.
  appearance_ = std::make_unique<ui::AppearanceSetting>(services.defaults);
  appearanceController_ =
      std::make_unique<ui::AppearanceController>(*appearance_, ui::AppearanceController::systemPrefersDark());
  // A recorder supplied by the caller is kept. The default one holds a reference to statistics,
  // which must therefore outlive the model.
  if (!services.recordQuery) {
    services.recordQuery = [&statistics] { statistics.track(telemetry::TovrinEvent::notebookQuery); };
  }
  SettingsServices settings;
  // The engine and defaults are captured by value, because services is moved away before the
  // settings are opened. Each call makes a new set of resource services.
  settings.resources = [defaults = services.defaults, engine = services.engine] {
    return NotebookResourceModel::standardServices(defaults, *engine);
  };
  // This is a plain pointer to an object owned here, so the settings must not be used after
  // appearance_ is gone.
  settings.appearance = appearance_.get();
  settings.statistics = &statistics;
  model_ = std::make_unique<NotebookModel>(std::move(services));
  window_ = std::make_unique<NotebookWindow>(*model_, *delegate_, std::move(chooser));
  NotebookMenus::install(window_->menuBar(), *updates_, statistics_);
  window_->view()->setSettingsServices(std::move(settings));
  connect(window_.get(), &NotebookWindow::shown, this, &NotebookApp::onAppear);
  // Quitting cancels running work through the delegate. With the delegate as receiver, the
  // connection ends when it is destroyed.
  connect(qApp, &QCoreApplication::aboutToQuit, delegate_.get(), &NotebookDelegate::cleanUp);
}

NotebookApp::~NotebookApp() {
  // The window reads the model: it goes first. The model's destructor then
  // waits, for a bounded time, for the work it asked to stop.
  window_.reset();
  model_.reset();
}

// Missing entries fall back step by step: the display name uses the application name, which in
// turn has a fixed default. A missing version becomes empty.
void NotebookApp::describeApplication(const settings::ApplicationInfo& info) {
  const QString name = QString::fromStdString(info.string("CFBundleName").value_or("Tovrin Notebooks"));
  QCoreApplication::setApplicationName(name);
  QGuiApplication::setApplicationDisplayName(
      QString::fromStdString(info.string("CFBundleDisplayName").value_or(name.toStdString())));
  QCoreApplication::setApplicationVersion(
      QString::fromStdString(info.string("CFBundleShortVersionString").value_or("")));
  QGuiApplication::setDesktopFileName(
      QString::fromStdString(info.bundleIdentifier().value_or("app.tovrin.notebooks")));
}

void NotebookApp::show() { window_->show(); }

void NotebookApp::onAppear() {
  // Until this call the delegate has no model, so it lets the window close and cancels nothing.
  delegate_->setModel(model_.get());
  statistics_.start();
  updates_->start(updaterIsBusy(model_.get()));
}

std::function<bool()> NotebookApp::updaterIsBusy(NotebookModel* model) {
  // The guarded pointer turns null when the model is destroyed. A missing model counts as busy, so
  // the updater never sees an idle application during shutdown.
  return [model = QPointer<NotebookModel>(model)] { return model == nullptr || model->busy(); };
}

}  // namespace tovrin::notebooks
