/*
 * Asks for the name of a new notebook and sends it as createRequested. The button and the Return
 * key both end in submit, which relies on the enabled state that updateCreateButton keeps current.
 * Closing the sheet after a successful request is up to the owner.
 */
#include "notebookswidgets/NewNotebookSheet.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SheetLayout.h"

namespace tovrin::notebooks {

NewNotebookSheet::NewNotebookSheet(QWidget* parent)
    : QDialog(parent),
      name_(new QLineEdit(this)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      create_(new QPushButton(tr("Create notebook"), this)) {
  QVBoxLayout* layout = layOutSheet(this, tr("New notebook"), 420, 20);
  name_->setPlaceholderText(tr("Notebook name"));
  name_->setAccessibleName(tr("Notebook name"));
  layout->addWidget(name_);
  addSheetButtons(layout, cancel_, create_);  // Return belongs to the name field

  connect(name_, &QLineEdit::textChanged, this, &NewNotebookSheet::updateCreateButton);
  connect(name_, &QLineEdit::returnPressed, this, &NewNotebookSheet::submit);
  connect(create_, &QPushButton::clicked, this, &NewNotebookSheet::submit);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Sets the first state, since textChanged is not sent for a field that starts empty.
  updateCreateButton();
}

QString NewNotebookSheet::name() const { return name_->text(); }

void NewNotebookSheet::setName(const QString& name) { name_->setText(name); }

void NewNotebookSheet::setBusy(bool busy) {
  busy_ = busy;
  updateCreateButton();
}

void NewNotebookSheet::updateCreateButton() { create_->setEnabled(!busy_ && !name_->text().trimmed().isEmpty()); }

void NewNotebookSheet::submit() {
  // Return reaches this method even when the button is disabled, so a blank name or a busy sheet
  // is stopped here.
  if (!create_->isEnabled()) return;
  // The name goes out untrimmed, including spaces at its ends.
  emit createRequested(name_->text());
}

}  // namespace tovrin::notebooks
