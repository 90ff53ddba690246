// The updates controller: the family's one object between an application
// and the update framework.
//
// - Once per process, start() decides whether this build may update at all:
//   a review build, or a build without an https feed address and a 32-byte
//   public key in its information keys, never creates the updater. Otherwise
//   it creates the framework's updater, turns off system-profile sending
//   and starts it.
// - It mirrors the updater's can-check, automatic-check and
//   automatic-download properties for the views, and offers a check.
// - It hears the framework's callbacks: statistics events ("update.found",
//   "update.downloaded", "update.failed"), the pending-update marker, and
//   one status sentence, message().
// - It holds back the relaunch that installs a ready update while the host
//   reports work, asking the host's busy callback again once a second.
// - For hosts with long-lived work it offers a pending-work action and a
//   confirmation for closing open terminal and SSH sessions.
//
// Everything here runs on the main thread; changed() announces any change
// of the published state and of the host hooks, after it was made, so a view
// that redraws on it reads the new values.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QTimer>

#include "foundation/Uuid.h"
#include "settings/ApplicationInfo.h"
#include "updater/Updater.h"

class QAction;
class QWidget;

namespace tovrin::ui {
class TovrinSignals;
}

namespace tovrin::distribution {

class AppUpdates : public QObject, private updater::UpdaterDelegate {
  Q_OBJECT

 public:
  // Builds the framework's updater for a controller (its delegate).
  using UpdaterFactory = std::function<std::unique_ptr<updater::Updater>(updater::UpdaterDelegate& delegate)>;

  // The shared statistics facade, the running program's information keys and
  // the framework's standard updater.
  explicit AppUpdates(QObject* parent = nullptr);
  // `factory` empty: the framework's standard updater.
  AppUpdates(ui::TovrinSignals& statistics, settings::ApplicationInfo info, UpdaterFactory factory = {},
             QObject* parent = nullptr);
  ~AppUpdates() override;

  // Published state ------------------------------------------------------------
  bool available() const { return available_; }
  bool canCheck() const { return canCheck_; }
  const QString& message() const { return message_; }
  bool automaticChecks() const { return automaticChecks_; }
  bool automaticDownloads() const { return automaticDownloads_; }
  bool hasPendingInstallation() const { return hasPendingInstallation_; }
  ui::TovrinSignals& statistics() const { return statistics_; }

  // Start and checks -------------------------------------------------------------
  // Keeps `isBusy` (every call); the first call also decides and starts.
  void start(std::function<bool()> isBusy);
  // A user-initiated check, when available and a check may start now.
  void checkForUpdates();
  // Set the updater's settings; the published values follow through the
  // updater's observation.
  void setAutomaticChecks(bool on);
  void setAutomaticDownloads(bool on);
  // Shows the one "Update Settings" window, created on first use and kept.
  void showPreferences();
  QWidget* settingsWindow() const { return settingsWindow_.get(); }

  // Menu items (owned by `parent`), kept up to date with the state:
  // "Check for Updates…" (enabled while available and a check may start),
  // "Update Settings…", and the host's pending-work item (none without a
  // title; hidden while no installation waits).
  QAction* checkMenuItem(QObject* parent);
  QAction* settingsMenuItem(QObject* parent);
  QAction* pendingWorkMenuItem(QObject* parent);

  // Host hooks for pending work ---------------------------------------------------
  void configurePendingWork(std::optional<QString> title, std::optional<QString> waitingMessage,
                            std::function<void()> action);
  const std::optional<QString>& workActionTitle() const { return workActionTitle_; }
  // workActionTitle() while an installation waits.
  std::optional<QString> pendingWorkActionTitle() const;
  void resolvePendingWork();
  void setSessionClosureConfirmation(std::function<bool()> confirmation);
  bool hasSessionClosureConfirmation() const { return static_cast<bool>(sessionClosureConfirmation_); }
  bool canCloseSessionsForUpdate() const;
  void closeSessionsAndUpdate();
  // Whether the user approved closing sessions for the install that was
  // started; each approval is read once.
  bool consumeSessionClosureApproval();

 signals:
  void changed();

 private:
  // The framework's callbacks.
  void didFindValidUpdate(const updater::UpdateItem& item) override;
  void didDownloadUpdate(const updater::UpdateItem& item) override;
  void willInstallUpdate(const updater::UpdateItem& item) override;
  void didAbortWithError(const updater::UpdateFailure& failure) override;
  void didFinishUpdateCycle(const std::optional<updater::UpdateFailure>& failure) override;
  bool shouldPostponeRelaunch(std::function<void()> install) override;
  std::vector<std::string> allowedSystemProfileKeys() override { return {}; }

  bool hasValidFeed() const;
  void mirrorUpdater();
  void setMessage(const QString& message);
  void clearPendingInstall();
  void relaunchStep();
  // Takes the held continuation, clears the pending state, says so and installs.
  void installHeldUpdate();

  ui::TovrinSignals& statistics_;
  const settings::ApplicationInfo info_;
  UpdaterFactory factory_;

  bool available_ = false;
  bool canCheck_ = false;
  QString message_;
  bool automaticChecks_ = false;
  bool automaticDownloads_ = false;
  bool hasPendingInstallation_ = false;
  std::unique_ptr<QWidget> settingsWindow_;
  bool started_ = false;
  std::function<bool()> isBusy_ = [] { return true; };
  QTimer pendingRelaunch_;
  foundation::Uuid relaunchGeneration_;
  std::function<void()> pendingInstallHandler_;
  foundation::Uuid pendingGeneration_ = foundation::Uuid::random();
  std::function<bool()> sessionClosureConfirmation_;
  bool confirmingSessionClosure_ = false;
  bool sessionClosureApproved_ = false;
  std::function<void()> pendingWorkAction_;
  std::optional<QString> workActionTitle_;
  std::optional<QString> workWaitingMessage_;
  // Last, so it goes first: the updater calls back into this object.
  std::unique_ptr<updater::Updater> controller_;
};

}  // namespace tovrin::distribution
