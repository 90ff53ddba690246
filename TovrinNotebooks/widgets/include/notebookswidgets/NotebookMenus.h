// The application's own menu commands, in the window's menu bar: a "Help"
// menu with the update commands ("Check for Updates…", "Update Settings…")
// and, after them, the feedback commands ("Send feedback…", "Report a
// bug…").
#pragma once

class QMenuBar;

namespace tovrin::distribution {
class AppUpdates;
}
namespace tovrin::ui {
class TovrinSignals;
}

namespace tovrin::notebooks {

class NotebookMenus {
 public:
  NotebookMenus() = delete;

  static void install(QMenuBar* bar, distribution::AppUpdates& updates, ui::TovrinSignals& statistics);
};

}  // namespace tovrin::notebooks
