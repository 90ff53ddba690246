// The two feedback entries, "Send feedback…" and "Report a bug…", which open
// the feedback window through the facade: as menu actions for the
// application's menus and as buttons for the settings footer.
#pragma once

#include <QList>

class QAction;
class QObject;
class QPushButton;
class QWidget;

namespace tovrin::ui {

class TovrinSignals;

class FeedbackMenuItems {
 public:
  FeedbackMenuItems() = delete;

  static QList<QAction*> actions(TovrinSignals& facade, QObject* parent);
  static QList<QPushButton*> buttons(TovrinSignals& facade, QWidget* parent);
};

}  // namespace tovrin::ui
