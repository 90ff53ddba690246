/*
 * Drives a launch-at-login switch on top of the desktop's login item. The constructor works out
 * whether the feature is unavailable, and setEnabled ignores requests if it is. Otherwise
 * setEnabled marks an update as running and queues apply, which registers or unregisters the item
 * and reads its status back through refresh. Listeners learn of each step from changed().
 */
#include "ui/LaunchAtLoginController.h"

#include <QTimer>

#include "settings/ApplicationInfo.h"
#include "settings/DataFolders.h"

namespace tovrin::ui {
namespace {

bool isReviewBuild(const settings::ApplicationInfo& info) {
  const std::string identifier = info.bundleIdentifier().value_or("");
  if (identifier.ends_with(".review") || identifier.find(".review.") != std::string::npos) return true;
  for (const auto& [key, value] : info.values().items()) {
    if (key.starts_with("TovrinReview")) return true;
  }
  return false;
}

// An empty path stands for a home folder that can't be determined, so the constructor can go on
// instead of throwing.
std::filesystem::path homeOrNothing() {
  try {
    return settings::homeFolder();
  } catch (const settings::DataFolderError&) {
    return {};
  }
}

}  // namespace

LaunchAtLoginController::LaunchAtLoginController(QObject* parent)
    : LaunchAtLoginController(settings::ApplicationInfo::main(), desktop::LoginItem::mainApplication(), homeOrNothing(),
                              parent) {}

LaunchAtLoginController::LaunchAtLoginController(const settings::ApplicationInfo& info, desktop::LoginItem item,
                                                 const std::filesystem::path& home, QObject* parent)
    : QObject(parent), item_(std::move(item)), unavailableReason_(reasonFor(info, item_.program(), home)) {
  refresh();
}

std::optional<QString> LaunchAtLoginController::reasonFor(const settings::ApplicationInfo& info,
                                                          const std::filesystem::path& program,
                                                          const std::filesystem::path& home) {
  if (isReviewBuild(info)) return tr(kReviewReason);
  if (!desktop::isInstalledLocation(program, home)) return tr(kLocationReason);
  return std::nullopt;
}

bool LaunchAtLoginController::isEnabled() const {
  // An item waiting for approval is already registered, so it counts as on and switching off
  // unregisters it.
  return status_ == desktop::LoginItemStatus::enabled || status_ == desktop::LoginItemStatus::requiresApproval;
}

void LaunchAtLoginController::refresh() {
  desktop::LoginItemStatus status = desktop::LoginItemStatus::notRegistered;
  try {
    status = item_.status();
  } catch (const std::exception&) {
    // Without a home folder there is no autostart entry to read.
  }
  if (status == status_) return;
  status_ = status;
  emit changed();
}

void LaunchAtLoginController::setEnabled(bool on) {
  if (unavailableReason_ || updating_) return;
  // The status may have changed outside the app, so it is read again before deciding that there is
  // nothing to do.
  refresh();
  if (on == isEnabled()) return;
  updating_ = true;
  errorMessage_.clear();
  emit changed();
  // Going through the event loop lets listeners show the updating state before the item is
  // changed.
  QTimer::singleShot(0, this, [this, on] { apply(on); });
}

void LaunchAtLoginController::apply(bool on) {
  try {
    if (on) {
      item_.registerItem();
    } else {
      item_.unregisterItem();
    }
  } catch (const std::exception& error) {
    errorMessage_ = tr("Could not change launch at login: ") + QString::fromUtf8(error.what());
  }
  updating_ = false;
  refresh();
  // Emitted even if refresh() found the same status, because updating_ and perhaps the error text
  // have changed.
  emit changed();
}

}  // namespace tovrin::ui
