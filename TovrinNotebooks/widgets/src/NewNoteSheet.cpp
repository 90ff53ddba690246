#include "notebookswidgets/NewNoteSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

NewNoteSheet::NewNoteSheet(QWidget* parent)
    : QDialog(parent),
      title_(new QLineEdit(this)),
      text_(new QPlainTextEdit(this)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      save_(new QPushButton(tr("Save note"), this)) {
  setWindowTitle(tr("New note"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(520);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(18);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  QLabel* heading = plainLabel(tr("New note"), this);
  heading->setFont(sheetTitleFont());
  layout->addWidget(heading);
  title_->setPlaceholderText(tr("Title"));
  title_->setAccessibleName(tr("Title"));
  layout->addWidget(title_);
  text_->setFont(designFont(15));
  text_->setFixedHeight(220);
  text_->setFrameShape(QFrame::Box);
  text_->setLineWidth(1);
  text_->setTabChangesFocus(true);
  layout->addWidget(text_);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {cancel_, save_}) {
    button->setAutoDefault(false);  // Return starts a new line of the note
    ui::withoutFocusEffect(button);
  }
  ui::applyProminentStyle(save_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  layout->addLayout(buttons);

  connect(text_, &QPlainTextEdit::textChanged, this, &NewNoteSheet::updateSaveButton);
  connect(save_, &QPushButton::clicked, this, [this] { emit saveRequested(noteTitle(), noteText()); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  updateSaveButton();
}

QString NewNoteSheet::noteTitle() const { return title_->text(); }

QString NewNoteSheet::noteText() const { return text_->toPlainText(); }

void NewNoteSheet::clear() {
  title_->clear();
  text_->clear();
}

void NewNoteSheet::setBusy(bool busy) {
  busy_ = busy;
  updateSaveButton();
}

void NewNoteSheet::updateSaveButton() { save_->setEnabled(!busy_ && !text_->toPlainText().trimmed().isEmpty()); }

}  // namespace tovrin::notebooks
