/*
 * Shows the stages of an update as Qt dialogs, at most one at a time. The show methods that open a
 * dialog hand it to present(), which dismisses the one before, while showDownloadProgress only
 * updates the dialog already open. The user's answer travels from the dialog's finished or
 * canceled signal to the callback that came with the request. All of this touches widgets and so
 * has to run on the GUI thread.
 */
#include "updater/StandardUserDriver.h"

#include <memory>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin::updater {
namespace {

QString version(const UpdateItem& item) {
  return QString::fromStdString(item.shortVersion.empty() ? item.version : item.shortVersion);
}

// A plain-text message box with the given buttons; `answer` receives the
// role of the button pressed (or RejectRole when the box is closed).
QMessageBox* messageBox(QMessageBox::Icon icon, const QString& text, const QString& details) {
  // Callers add the buttons they need. A box left without any gets Qt's own OK button, which
  // showUpToDate and showUpdateError rely on.
  auto* box = new QMessageBox(icon, QObject::tr("Software Update"), text);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(details);
  return box;
}

}  // namespace

StandardUserDriver::StandardUserDriver(QString applicationName, QString currentVersion)
    : applicationName_(std::move(applicationName)), currentVersion_(std::move(currentVersion)) {}

StandardUserDriver::~StandardUserDriver() { dismiss(); }

void StandardUserDriver::present(QWidget* dialog) {
  dismiss();
  // The dialogs are created without a parent, so this attribute is what frees them.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void StandardUserDriver::dismiss() {
  if (dialog_ == nullptr) return;
  QWidget* dialog = dialog_;
  dialog_ = nullptr;
  // Closing must not answer for the user: replies are detached first.
  dialog->disconnect();
  // Qt treats closing a QDialog as a rejection and closing a QProgressDialog as a cancel. With the
  // signals still connected, replacing a dialog would decline the update or stop the download.
  dialog->close();
}

void StandardUserDriver::showUpdateFound(const UpdateItem& item, std::function<void(FoundChoice)> reply) {
  auto* dialog = new QDialog;
  dialog->setWindowTitle(QObject::tr("Software Update"));
  auto* layout = new QVBoxLayout(dialog);
  auto* headline = new QLabel(QObject::tr("A new version of %1 is available.").arg(applicationName_), dialog);
  headline->setTextFormat(Qt::PlainText);
  auto* detail = new QLabel(QObject::tr("%1 %2 is available; you have %3. Install it now?")
                                .arg(applicationName_, version(item), currentVersion_),
                            dialog);
  detail->setTextFormat(Qt::PlainText);
  detail->setWordWrap(true);
  auto* notes = new QPlainTextEdit(dialog);
  notes->setObjectName(QStringLiteral("notes"));
  notes->setReadOnly(true);
  notes->setPlainText(QString::fromStdString(item.notes));
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QObject::tr("Install Update"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QObject::tr("Not Now"), QDialogButtonBox::RejectRole);
  layout->addWidget(headline);
  layout->addWidget(detail);
  layout->addWidget(notes);
  layout->addWidget(buttons);
  dialog->resize(520, 400);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // `finished` covers the buttons, the Escape key and the window's close button, so a single
  // connection handles them; a result other than Accepted counts as notNow.
  QObject::connect(dialog, &QDialog::finished, dialog, [reply = std::move(reply)](int result) {
    reply(result == QDialog::Accepted ? FoundChoice::install : FoundChoice::notNow);
  });
  present(dialog);
}

void StandardUserDriver::showDownloadStarted(std::function<void()> cancel) {
  auto* dialog = new QProgressDialog(QObject::tr("Downloading update…"), QObject::tr("Cancel"), 0, 0);
  dialog->setWindowTitle(QObject::tr("Software Update"));
  // With the defaults, the dialog would reset and hide itself on reaching its maximum, while the
  // archive is still being verified and unpacked.
  dialog->setAutoClose(false);
  dialog->setAutoReset(false);
  dialog->setMinimumDuration(0);
  QObject::connect(dialog, &QProgressDialog::canceled, dialog, [cancel = std::move(cancel)] { cancel(); });
  present(dialog);
}

void StandardUserDriver::showDownloadProgress(std::uint64_t received, std::optional<std::uint64_t> total) {
  // Reports are queued, so one may arrive when another kind of dialog or none is open; it is then
  // dropped.
  auto* dialog = qobject_cast<QProgressDialog*>(dialog_.data());
  if (dialog == nullptr) return;
  // Without a known size there is no percentage to show, and a range from 0 to 0 makes Qt draw a
  // busy bar.
  if (!total || *total == 0) {
    dialog->setRange(0, 0);
    return;
  }
  // Kilobytes keep the figures inside an int for any archive size.
  dialog->setRange(0, static_cast<int>(*total / 1024));
  // With 5,242,880 of 10,485,760 bytes received, the range ends at 10240 and the value is 5120.
  // The minimum keeps a surplus from passing the end of the range.
  dialog->setValue(static_cast<int>(std::min(received, *total) / 1024));
}

void StandardUserDriver::showReadyToInstall(const UpdateItem& item, std::function<void(ReadyChoice)> reply) {
  QMessageBox* box = messageBox(QMessageBox::Information,
                                QObject::tr("%1 %2 is ready to be installed.").arg(applicationName_, version(item)),
                                QObject::tr("%1 will close and open again with the new version.").arg(applicationName_));
  QPushButton* now = box->addButton(QObject::tr("Install and Relaunch"), QMessageBox::AcceptRole);
  box->addButton(QObject::tr("Later"), QMessageBox::RejectRole);
  box->setDefaultButton(now);
  // With custom buttons the result code does not say which one was pressed, so the clicked button
  // is compared. Closing the box by other means counts as later.
  QObject::connect(box, &QMessageBox::finished, box, [box, now, reply = std::move(reply)](int) {
    reply(box->clickedButton() == now ? ReadyChoice::installAndRelaunch : ReadyChoice::later);
  });
  present(box);
}

void StandardUserDriver::showInstalling() {
  // The null label leaves out the cancel button, as the swap offers no way to interrupt it.
  auto* dialog = new QProgressDialog(QObject::tr("Installing update…"), QString(), 0, 0);
  dialog->setWindowTitle(QObject::tr("Software Update"));
  dialog->setMinimumDuration(0);
  present(dialog);
}

void StandardUserDriver::showUpToDate() {
  present(messageBox(QMessageBox::Information, QObject::tr("You're up to date."),
                     QObject::tr("%1 %2 is the newest version available.").arg(applicationName_, currentVersion_)));
}

void StandardUserDriver::showUpdateError(const std::string& message) {
  present(messageBox(QMessageBox::Warning, QObject::tr("The update could not be completed."),
                     QString::fromStdString(message)));
}

}  // namespace tovrin::updater
