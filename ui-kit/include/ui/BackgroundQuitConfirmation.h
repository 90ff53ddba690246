// The question a family application asks when the user quits it while it can
// keep running without a window: keep it running in the background, quit it,
// or cancel. Quitting is refused while a task runs.
#pragma once

#include <functional>
#include <memory>

#include <QString>

class QMessageBox;

namespace tovrin::ui {

class BackgroundQuitConfirmation {
 public:
  BackgroundQuitConfirmation() = delete;

  // "Keep <app> running?" with the buttons, in this order, "Keep running in
  // background" (the default), "Quit app" (disabled while `busy`) and
  // "Cancel" (also Escape).
  static std::unique_ptr<QMessageBox> makeAlert(const QString& appName, bool busy);

  // Brings the application forward and asks, modally. "Quit app" calls
  // `quit` (QCoreApplication::quit when empty); "Keep running in background"
  // hides every window that is no panel and has a title bar and hands them
  // to DockPresence::shared() as background windows; "Cancel" does nothing.
  static void present(const QString& appName, bool busy, const std::function<void()>& quit = {});
};

}  // namespace tovrin::ui
