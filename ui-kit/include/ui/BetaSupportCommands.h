// The feedback command group: the two feedback entries added to the
// application's help menu, after its own items.
#pragma once

class QMenu;

namespace tovrin::ui {

class TovrinSignals;

class BetaSupportCommands {
 public:
  BetaSupportCommands() = delete;

  // Appends a separator (when the menu has items) and "Send feedback…" and
  // "Report a bug…" to `helpMenu`; the actions belong to the menu.
  static void addTo(QMenu* helpMenu, TovrinSignals& facade);
};

}  // namespace tovrin::ui
