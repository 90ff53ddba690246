// The framework's own small dialogs, in Qt Widgets: the update found (its
// notes as plain text), the download progress with a cancel button, install
// now or later, and, for checks the user asked for, "up to date" and errors.
// None of them runs a nested event loop; each reply is given once.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "updater/UserDriver.h"


namespace tovrin::updater {

class StandardUserDriver : public UserDriver {
 public:
  // `applicationName` appears in the texts, `currentVersion` in "up to date".
  StandardUserDriver(QString applicationName, QString currentVersion);
  ~StandardUserDriver() override;

  void showUpdateFound(const UpdateItem& item, std::function<void(FoundChoice)> reply) override;
  void showDownloadStarted(std::function<void()> cancel) override;
  void showDownloadProgress(std::uint64_t received, std::optional<std::uint64_t> total) override;
  void showReadyToInstall(const UpdateItem& item, std::function<void(ReadyChoice)> reply) override;
  void showInstalling() override;
  void showUpToDate() override;
  void showUpdateError(const std::string& message) override;
  void dismiss() override;

  // The dialog shown now, if any.
  QWidget* dialog() const { return dialog_; }

 private:
  void present(QWidget* dialog);

  QString applicationName_;
  QString currentVersion_;
  QPointer<QWidget> dialog_;
};

}  // namespace tovrin::updater
