// The application's update commands, added to a menu: "Check for Updates…"
// (enabled while available and a check may start), "Update Settings…", and,
// only while an installation waits, "Close Sessions and Update…" (when the
// host set a session-closure confirmation) and the host's pending-work item
// (when it set a title). No keyboard shortcuts.
#pragma once

class QMenu;

namespace tovrin::distribution {

class AppUpdates;

class CheckForAppUpdates {
 public:
  CheckForAppUpdates() = delete;

  static void addTo(QMenu* menu, AppUpdates& updates);
};

}  // namespace tovrin::distribution
