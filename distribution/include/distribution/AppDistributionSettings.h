// The settings page on how the application is distributed and kept up to
// date, the content of the "Update Settings" window: launch at login, the
// "Updates" section (automatic checks, automatic downloads, "Check for
// Updates…", the controller's message, the host's pending-work buttons and
// a note on waiting installs) and the statistics footer. It shows the
// controller's state and calls its operations; the switches show a new
// value once the updater's setting has changed.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tovrin::ui {
class LaunchAtLoginController;
}

namespace tovrin::distribution {

class AppUpdates;

class AppDistributionSettings : public QWidget {
  Q_OBJECT

 public:
  // `launchAtLogin`: the controller of the launch-at-login section; the
  // running application's when absent.
  explicit AppDistributionSettings(AppUpdates& updates, ui::LaunchAtLoginController* launchAtLogin = nullptr,
                                   QWidget* parent = nullptr);

  QCheckBox* automaticChecks() const { return automaticChecks_; }
  QCheckBox* automaticDownloads() const { return automaticDownloads_; }
  QPushButton* checkButton() const { return check_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* closeSessionsButton() const { return closeSessions_; }
  QPushButton* workActionButton() const { return workAction_; }

 private:
  void refresh();

  AppUpdates& updates_;
  QCheckBox* automaticChecks_;
  QCheckBox* automaticDownloads_;
  QPushButton* check_;
  QLabel* message_;
  QPushButton* closeSessions_;
  QPushButton* workAction_;
};

}  // namespace tovrin::distribution
