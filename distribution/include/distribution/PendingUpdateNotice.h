// Banner strips shown while an update waits for the host: an arrow symbol,
// the controller's message (wrapping), and one button that ends the wait.
// They show nothing at other times and disappear as soon as the pending
// installation ends.
//
// - PendingWorkUpdateNotice: for hosts with a pending-work action; its
//   button carries the host's title and calls resolvePendingWork().
// - PendingTerminalUpdateNotice: for hosts with open terminal and SSH
//   sessions; "Close Sessions and Update…" calls closeSessionsAndUpdate().
#pragma once

#include <functional>
#include <optional>

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace tovrin::distribution {

class AppUpdates;

class PendingUpdateNotice : public QFrame {
  Q_OBJECT

 public:
  QLabel* messageLabel() const { return message_; }
  QPushButton* button() const { return button_; }

 protected:
  // `title`: the button's title while the notice shows, none to hide it.
  PendingUpdateNotice(AppUpdates& updates, std::function<std::optional<QString>()> title,
                      void (AppUpdates::*action)(), QMargins padding, QWidget* parent);

 private:
  void refresh();

  AppUpdates& updates_;
  std::function<std::optional<QString>()> title_;
  QLabel* message_;
  QPushButton* button_;
};

class PendingWorkUpdateNotice : public PendingUpdateNotice {
  Q_OBJECT

 public:
  explicit PendingWorkUpdateNotice(AppUpdates& updates, QWidget* parent = nullptr);
};

class PendingTerminalUpdateNotice : public PendingUpdateNotice {
  Q_OBJECT

 public:
  explicit PendingTerminalUpdateNotice(AppUpdates& updates, QWidget* parent = nullptr);
};

}  // namespace tovrin::distribution
