/*
 * Asks whether an application should keep running in the background, quit, or carry on as it is.
 * present() shows the box, waits in a nested event loop and acts on the button that was clicked.
 * The buttons are told apart by object name, so makeAlert() and present() must use the same names.
 */
#include "ui/BackgroundQuitConfirmation.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "ui/DockPresence.h"

namespace tovrin::ui {
namespace {

// One role for all three keeps them in the order they were added, whatever
// button order the desktop's style prefers.
QPushButton* addButton(QMessageBox& alert, const QString& title, const char* name) {
  QPushButton* button = alert.addButton(title, QMessageBox::ActionRole);
  // The name identifies the answer whatever language the title is in.
  button->setObjectName(name);
  return button;
}

void keepRunningInBackground() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Hidden rather than closed, so no close event reaches the windows.
    if (DockPresence::isTitledWindow(window)) window->hide();
  }
  DockPresence::shared().moveWindowsToBackground();
}

}  // namespace

std::unique_ptr<QMessageBox> BackgroundQuitConfirmation::makeAlert(const QString& appName, bool busy) {
  auto alert = std::make_unique<QMessageBox>();
  alert->setTextFormat(Qt::PlainText);
  alert->setText(QApplication::translate("BackgroundQuitConfirmation", "Keep ") + appName +
                 QApplication::translate("BackgroundQuitConfirmation", " running?"));
  QString details = QApplication::translate(
      "BackgroundQuitConfirmation",
      "Keep running in background closes the window. The menu bar icon and enabled shortcuts stay available.");
  if (busy) {
    details += QApplication::translate(
        "BackgroundQuitConfirmation",
        " Your current task will continue. Finish or cancel it before quitting the app.");
  }
  alert->setInformativeText(details);
  QPushButton* keep = addButton(
      *alert, QApplication::translate("BackgroundQuitConfirmation", "Keep running in background"), "keepRunning");
  QPushButton* quit = addButton(*alert, QApplication::translate("BackgroundQuitConfirmation", "Quit app"), "quit");
  // A running task blocks quitting from here; keeping it running and cancelling stay possible.
  quit->setEnabled(!busy);
  QPushButton* cancel = addButton(*alert, QApplication::translate("BackgroundQuitConfirmation", "Cancel"), "cancel");
  alert->setDefaultButton(keep);
  // Escape and closing the box count as Cancel, which leads to no further action.
  alert->setEscapeButton(cancel);
  return alert;
}

void BackgroundQuitConfirmation::present(const QString& appName, bool busy, const std::function<void()>& quit) {
  const auto alert = makeAlert(appName, busy);
  alert->setWindowModality(Qt::ApplicationModal);
  alert->show();
  alert->raise();
  alert->activateWindow();
  alert->exec();
  // No button is recorded when the loop ends without a click; the empty answer then matches
  // neither branch.
  const QString answer = alert->clickedButton() != nullptr ? alert->clickedButton()->objectName() : QString();
  if (answer == QLatin1String("quit")) {
    if (quit) {
      quit();
    } else {
      QCoreApplication::quit();
    }
  } else if (answer == QLatin1String("keepRunning")) {
    keepRunningInBackground();
  }
}

}  // namespace tovrin::ui
