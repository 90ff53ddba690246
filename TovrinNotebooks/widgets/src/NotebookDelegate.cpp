/*
 * Decides whether the application may quit and stops the model's work when it does. confirmQuit
 * refuses while the model is busy and shows an alert; cleanUp cancels what is running. Both accept
 * that setModel has not been called yet.
 */
#include "notebookswidgets/NotebookDelegate.h"

#include <QMessageBox>
#include <QPushButton>

#include "notebooks/NotebookModel.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

NotebookDelegate::NotebookDelegate(QObject* parent) : QObject(parent) {}

void NotebookDelegate::setModel(NotebookModel* model) { model_ = model; }

bool NotebookDelegate::confirmQuit(QWidget* window) {
  if (model_ == nullptr || !model_->busy()) return true;
  // A repeated attempt brings the open alert forward instead of stacking a second one.
  if (alert_ == nullptr) {
    auto* alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(tr("Your notebook is still processing"));
    alert->setInformativeText(tr("Finish or cancel the current task before quitting."));
    QPushButton* back = alert->addButton(tr("Back"), QMessageBox::AcceptRole);
    ui::withoutFocusEffect(back);
    alert->setDefaultButton(back);
    alert->setEscapeButton(back);
    alert_ = alert;
    // open returns at once, so the refusal below is given while the alert is still on screen.
    alert->open();
  }
  alert_->raise();
  alert_->activateWindow();
  return false;
}

void NotebookDelegate::cleanUp() {
  if (model_ != nullptr) model_->cancel();
}

}  // namespace tovrin::notebooks
