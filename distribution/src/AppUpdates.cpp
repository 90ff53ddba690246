/*
 * Decides once whether this build may update, then stands between the updater and the views.
 * Settings and checks go to the updater, and its properties come back through a queued mirror and
 * changed(). When a ready update asks to relaunch while the host is busy, the install continuation
 * is held, and a timer, the host's action or the session confirmation releases it. Those three
 * ways share one pending state, whose generation changes whenever a wait is cleared, so code that
 * called out to the host can tell whether its wait still stands.
 */
#include "distribution/AppUpdates.h"

#include <QAction>
#include <QGuiApplication>
#include <QUrl>
#include <QWidget>

#include "distribution/AppDistributionSettings.h"
#include "settings/UserDefaults.h"
#include "telemetry/TovrinEvent.h"
#include "ui/TovrinSignals.h"
#include "updater/Ed25519.h"
#include "updater/StandardUpdaterController.h"
#include "updater/UpdaterError.h"

namespace tovrin::distribution {
namespace {

using telemetry::TovrinEvent;

const char* const kNotPublished = "Updates are not published for this build yet.";
const char* const kInstalling = "Installing update…";
const char* const kPostponed = "Update installation postponed. You can check again when ready.";

// A code counts only together with the framework's domain, since another domain may use the same
// number for something else.
bool isFrameworkCode(const updater::UpdateFailure& failure, updater::UpdaterErrorCode code) {
  return failure.domain == updater::kErrorDomain && failure.code == static_cast<int>(code);
}

}  // namespace

AppUpdates::AppUpdates(QObject* parent) : AppUpdates(ui::TovrinSignals::shared(), settings::ApplicationInfo::main(), {}, parent) {}

AppUpdates::AppUpdates(ui::TovrinSignals& statistics, settings::ApplicationInfo info, UpdaterFactory factory,
                       QObject* parent)
    : QObject(parent), statistics_(statistics), info_(std::move(info)), factory_(std::move(factory)), message_(tr(kNotPublished)) {
  if (!factory_) {
    factory_ = [this](updater::UpdaterDelegate& delegate) {
      return updater::makeStandardUpdater(delegate, info_, settings::UserDefaults::standard());
    };
  }
  pendingRelaunch_.setSingleShot(true);
  connect(&pendingRelaunch_, &QTimer::timeout, this, &AppUpdates::relaunchStep);
}

AppUpdates::~AppUpdates() {
  pendingRelaunch_.stop();
  // Destroyed here, while the other members still exist, because the updater may call back into
  // them.
  controller_.reset();
}

void AppUpdates::setMessage(const QString& message) {
  message_ = message;
  emit changed();
}

// Start -------------------------------------------------------------------------

bool AppUpdates::hasValidFeed() const {
  const auto feed = info_.string(updater::kFeedUrlKey);
  if (!feed) return false;
  // QUrl lower-cases schemes, so the exact lower-case "https" is tested on the text.
  const QUrl url(QString::fromStdString(*feed), QUrl::StrictMode);
  if (!url.isValid() || !feed->starts_with("https:") || url.host().isEmpty()) return false;
  const auto key = info_.string(updater::kPublicKeyKey);
  if (!key) return false;
  const auto bytes = updater::decodeBase64(*key);
  return bytes && bytes->size() == 32;
}

void AppUpdates::start(std::function<bool()> isBusy) {
  // Replaced on later calls too. Until the first call the default answers busy.
  isBusy_ = std::move(isBusy);
  if (started_) return;
  // Set before the checks below, so a refused or failed start is not tried again by this object.
  started_ = true;

  const std::string identifier = info_.bundleIdentifier().value_or("");
  // The key's presence alone marks a review build, whatever its value. The identifier must end in
  // .review: app.tovrin.notebooks.review matches, app.tovrin.review.notebooks does not.
  if (info_.values().contains("TovrinReviewLibrary") || identifier.ends_with(".review")) {
    setMessage(tr("Updates are disabled in review builds."));
    return;
  }
  if (!hasValidFeed()) return;

  controller_ = factory_(*this);
  controller_->setSendsSystemProfile(false);
  // Queued, so the properties are read from the event loop after the updater's own call has
  // returned. The call below fetches the first values the same way.
  controller_->observe([this] { QMetaObject::invokeMethod(this, &AppUpdates::mirrorUpdater, Qt::QueuedConnection); });
  QMetaObject::invokeMethod(this, &AppUpdates::mirrorUpdater, Qt::QueuedConnection);
  try {
    controller_->start();
    // Set before the message, because setMessage() emits changed() and the views then read
    // available().
    available_ = true;
    setMessage(tr("Updates use the internet. App content is never included in update checks."));
  } catch (const updater::UpdaterError& error) {
    // A copy that its installer keeps up to date (root's, the package
    // manager's) is not a failure: updates are simply not published to it.
    if (error.code() == updater::UpdaterErrorCode::installationNotWritable) return;
    setMessage(tr("Updates could not start: ") + QString::fromUtf8(error.what()));
    statistics_.track(TovrinEvent::updateFailed);
  } catch (const std::exception& error) {
    setMessage(tr("Updates could not start: ") + QString::fromUtf8(error.what()));
    statistics_.track(TovrinEvent::updateFailed);
  }
}

void AppUpdates::mirrorUpdater() {
  if (!controller_) return;
  canCheck_ = controller_->canCheckForUpdates();
  automaticChecks_ = controller_->automaticallyChecksForUpdates();
  automaticDownloads_ = controller_->automaticallyDownloadsUpdates();
  emit changed();
}

void AppUpdates::checkForUpdates() {
  if (available_ && canCheck_ && controller_) controller_->checkForUpdates();
}

// Writes nothing to the mirror; automaticChecks() keeps its old value until the updater's observer
// has led to mirrorUpdater().
void AppUpdates::setAutomaticChecks(bool on) {
  if (controller_) controller_->setAutomaticallyChecksForUpdates(on);
}

void AppUpdates::setAutomaticDownloads(bool on) {
  if (controller_) controller_->setAutomaticallyDownloadsUpdates(on);
}

void AppUpdates::showPreferences() {
  if (!settingsWindow_) {
    settingsWindow_ = std::make_unique<AppDistributionSettings>(*this);
    settingsWindow_->setWindowFlag(Qt::Window);
    settingsWindow_->setWindowTitle(tr("Update Settings"));
    // The unique_ptr owns the window, so closing must only hide it; deletion on close would leave
    // the pointer dangling.
    settingsWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

// Menu items --------------------------------------------------------------------

QAction* AppUpdates::checkMenuItem(QObject* parent) {
  auto* item = new QAction(tr("Check for Updates…"), parent);
  connect(item, &QAction::triggered, this, &AppUpdates::checkForUpdates);
  const auto validate = [this, item] { item->setEnabled(available_ && canCheck_); };
  // With the item as context the connection ends when the item is deleted. validate() runs once by
  // hand because changed() reports only later changes.
  connect(this, &AppUpdates::changed, item, validate);
  validate();
  return item;
}

QAction* AppUpdates::settingsMenuItem(QObject* parent) {
  auto* item = new QAction(tr("Update Settings…"), parent);
  connect(item, &QAction::triggered, this, &AppUpdates::showPreferences);
  return item;
}

QAction* AppUpdates::pendingWorkMenuItem(QObject* parent) {
  // The title is read when the item is made, so the host has to configure its pending work first.
  if (!workActionTitle_) return nullptr;
  auto* item = new QAction(*workActionTitle_, parent);
  connect(item, &QAction::triggered, this, &AppUpdates::resolvePendingWork);
  const auto follow = [this, item] {
    item->setVisible(hasPendingInstallation_);
    item->setEnabled(hasPendingInstallation_ && workActionTitle_.has_value());
  };
  connect(this, &AppUpdates::changed, item, follow);
  follow();
  return item;
}

// Host hooks --------------------------------------------------------------------

void AppUpdates::configurePendingWork(std::optional<QString> title, std::optional<QString> waitingMessage,
                                      std::function<void()> action) {
  workActionTitle_ = std::move(title);
  workWaitingMessage_ = std::move(waitingMessage);
  pendingWorkAction_ = std::move(action);
  emit changed();
}

std::optional<QString> AppUpdates::pendingWorkActionTitle() const {
  return hasPendingInstallation_ ? workActionTitle_ : std::nullopt;
}

void AppUpdates::setSessionClosureConfirmation(std::function<bool()> confirmation) {
  sessionClosureConfirmation_ = std::move(confirmation);
  emit changed();
}

bool AppUpdates::canCloseSessionsForUpdate() const {
  return hasPendingInstallation_ && static_cast<bool>(sessionClosureConfirmation_);
}

bool AppUpdates::consumeSessionClosureApproval() { return std::exchange(sessionClosureApproved_, false); }

// Callers make sure a continuation is held. It is moved out first because clearPendingInstall()
// drops the stored one, and the state and message are settled before install() takes control.
void AppUpdates::installHeldUpdate() {
  std::function<void()> install = std::move(pendingInstallHandler_);
  clearPendingInstall();
  setMessage(tr(kInstalling));
  install();
}

void AppUpdates::resolvePendingWork() {
  if (!hasPendingInstallation_ || confirmingSessionClosure_ || !pendingWorkAction_) return;
  // The host's action may let the wait end or be replaced before it returns. The install goes
  // ahead only if the same generation still waits and the host is now idle; a host still busy is
  // left to the timer.
  const foundation::Uuid generation = pendingGeneration_;
  // Blocks a second entry into this or closeSessionsAndUpdate() and makes relaunchStep() wait
  // while the host's code runs.
  confirmingSessionClosure_ = true;
  pendingWorkAction_();
  if (hasPendingInstallation_ && pendingGeneration_ == generation && !isBusy_() && pendingInstallHandler_) {
    installHeldUpdate();
  }
  confirmingSessionClosure_ = false;
}

void AppUpdates::closeSessionsAndUpdate() {
  if (!hasPendingInstallation_ || confirmingSessionClosure_ || !sessionClosureConfirmation_) return;
  const foundation::Uuid generation = pendingGeneration_;
  confirmingSessionClosure_ = true;
  // The confirmation is asked only of a busy host. Declining leaves the wait and its timer as they
  // were; approving installs without asking isBusy_ again.
  const bool busy = isBusy_();
  if (busy && !sessionClosureConfirmation_()) {
    confirmingSessionClosure_ = false;
    return;
  }
  if (hasPendingInstallation_ && pendingGeneration_ == generation) {
    // True only if the host was busy and the closing was approved. Set before the install so the
    // host can consume it from there on; clearing the pending install leaves it alone.
    sessionClosureApproved_ = busy;
    if (pendingInstallHandler_) installHeldUpdate();
  }
  confirmingSessionClosure_ = false;
}

// Pending installation ----------------------------------------------------------

void AppUpdates::clearPendingInstall() {
  pendingRelaunch_.stop();
  pendingInstallHandler_ = nullptr;
  hasPendingInstallation_ = false;
  pendingGeneration_ = foundation::Uuid::random();
  emit changed();
}

bool AppUpdates::shouldPostponeRelaunch(std::function<void()> install) {
  // Ends any earlier wait and its approval before the host is asked. Returning false lets the
  // framework go on by itself, and `install` is not kept.
  clearPendingInstall();
  sessionClosureApproved_ = false;
  if (!isBusy_()) return false;
  pendingInstallHandler_ = std::move(install);
  hasPendingInstallation_ = true;
  if (sessionClosureConfirmation_) {
    setMessage(tr("Update ready. Waiting for open terminal and SSH sessions to close. An open connection may be idle."));
  } else if (workWaitingMessage_) {
    setMessage(*workWaitingMessage_);
  } else {
    setMessage(tr("Update ready. Waiting for active work to finish."));
  }
  // Ties the timer to this wait. The first pass comes from the event loop after this callback,
  // then about one each second: a host busy at 0 and 1 s and idle at 2 s gets its install at 2 s.
  relaunchGeneration_ = pendingGeneration_;
  pendingRelaunch_.start(0);
  return true;
}

// One pass of the relaunch task: it ends when the installation it waits for
// is gone or replaced, waits a second while the host works, else installs.
void AppUpdates::relaunchStep() {
  if (!hasPendingInstallation_ || pendingGeneration_ != relaunchGeneration_) return;
  if (confirmingSessionClosure_ || isBusy_()) {
    pendingRelaunch_.start(1000);
    return;
  }
  if (hasPendingInstallation_ && pendingInstallHandler_) installHeldUpdate();
}

// Framework callbacks -----------------------------------------------------------

void AppUpdates::didFindValidUpdate(const updater::UpdateItem&) { statistics_.track(TovrinEvent::updateFound); }

void AppUpdates::didDownloadUpdate(const updater::UpdateItem&) { statistics_.track(TovrinEvent::updateDownloaded); }

void AppUpdates::willInstallUpdate(const updater::UpdateItem& item) { statistics_.recordPendingUpdate(item.version); }

void AppUpdates::didAbortWithError(const updater::UpdateFailure& failure) {
  clearPendingInstall();
  sessionClosureApproved_ = false;
  statistics_.clearPendingUpdate();
  using Code = updater::UpdaterErrorCode;
  if (isFrameworkCode(failure, Code::noUpdate)) {
    setMessage(tr("You're up to date."));
  } else if (isFrameworkCode(failure, Code::installationCanceled) || isFrameworkCode(failure, Code::installationDeferred)) {
    setMessage(tr(kPostponed));
  } else {
    setMessage(tr("The update was not installed. You can check for updates again."));
    statistics_.track(TovrinEvent::updateFailed);
  }
}

void AppUpdates::didFinishUpdateCycle(const std::optional<updater::UpdateFailure>& failure) {
  // Read before the clearing. After an abort nothing is pending any more, so the abort's message
  // is not overwritten; with a failure the message stays too.
  const bool wasPending = hasPendingInstallation_;
  clearPendingInstall();
  sessionClosureApproved_ = false;
  if (wasPending && !failure) setMessage(tr(kPostponed));
}

}  // namespace tovrin::distribution
