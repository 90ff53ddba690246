// Launch at login for the settings view: the state of the application's own
// login item (an autostart entry, see desktop::LoginItem), one change at a
// time, and why this copy can not use it at all.
//
// The reason is decided once, at creation: a review build (an identifier
// that ends with ".review" or contains ".review.", or any information key
// beginning "TovrinReview") is refused before anything else; then a copy
// that does not run from an installed location (under /usr, /opt or
// ~/.local, links resolved) is refused. Such a copy never registers or
// unregisters anything.
#pragma once

#include <filesystem>
#include <optional>

#include <QObject>
#include <QString>

#include "desktop/LoginItem.h"

namespace tovrin::settings {
class ApplicationInfo;
}

namespace tovrin::ui {

class LaunchAtLoginController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kReviewReason = "Launch at login is unavailable in review builds.";
  static constexpr const char* kLocationReason =
      "Move this app to an installed location and reopen it to enable launch at login.";

  // The running application's login item, information keys and home folder.
  explicit LaunchAtLoginController(QObject* parent = nullptr);
  LaunchAtLoginController(const settings::ApplicationInfo& info, desktop::LoginItem item,
                          const std::filesystem::path& home, QObject* parent = nullptr);

  desktop::LoginItemStatus status() const { return status_; }
  // On while the item is enabled or waits for approval.
  bool isEnabled() const;
  bool isUpdating() const { return updating_; }
  const QString& errorMessage() const { return errorMessage_; }
  const std::optional<QString>& unavailableReason() const { return unavailableReason_; }

  static std::optional<QString> reasonFor(const settings::ApplicationInfo& info, const std::filesystem::path& program,
                                          const std::filesystem::path& home);

 public slots:
  // Reads the status again; an error line stays.
  void refresh();
  // Returns at once; the change runs from the event loop. Ignored when the
  // copy can not use launch at login, while a change runs, or when the item
  // is already in the requested state.
  void setEnabled(bool on);

 signals:
  void changed();

 private:
  void apply(bool on);

  desktop::LoginItem item_;
  std::optional<QString> unavailableReason_;
  desktop::LoginItemStatus status_ = desktop::LoginItemStatus::notRegistered;
  bool updating_ = false;
  QString errorMessage_;
};

}  // namespace tovrin::ui
