#include "notebookswidgets/NewNotebookSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

NewNotebookSheet::NewNotebookSheet(QWidget* parent)
    : QDialog(parent),
      name_(new QLineEdit(this)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      create_(new QPushButton(tr("Create notebook"), this)) {
  setWindowTitle(tr("New notebook"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(20);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  QLabel* title = plainLabel(tr("New notebook"), this);
  title->setFont(sheetTitleFont());
  layout->addWidget(title);
  name_->setPlaceholderText(tr("Notebook name"));
  name_->setAccessibleName(tr("Notebook name"));
  layout->addWidget(name_);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {cancel_, create_}) {
    button->setAutoDefault(false);  // Return belongs to the name field
    ui::withoutFocusEffect(button);
  }
  ui::applyProminentStyle(create_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  buttons->addWidget(create_);
  layout->addLayout(buttons);

  connect(name_, &QLineEdit::textChanged, this, &NewNotebookSheet::updateCreateButton);
  connect(name_, &QLineEdit::returnPressed, this, &NewNotebookSheet::submit);
  connect(create_, &QPushButton::clicked, this, &NewNotebookSheet::submit);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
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
  if (!create_->isEnabled()) return;
  emit createRequested(name_->text());
}

}  // namespace tovrin::notebooks
