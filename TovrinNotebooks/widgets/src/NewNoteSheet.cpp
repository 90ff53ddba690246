/*
 * Collects a title and a text for a new note and offers them through saveRequested. Saving is
 * possible only while the sheet is not busy and the text holds more than white space. The sheet
 * does not close or clear itself on saving; that is left to the owner.
 */
#include "notebookswidgets/NewNoteSheet.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SheetLayout.h"
#include "notebookswidgets/Look.h"

namespace tovrin::notebooks {

NewNoteSheet::NewNoteSheet(QWidget* parent)
    : QDialog(parent),
      title_(new QLineEdit(this)),
      text_(new QPlainTextEdit(this)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      save_(new QPushButton(tr("Save note"), this)) {
  QVBoxLayout* layout = layOutSheet(this, tr("New note"), 520, 18);
  title_->setPlaceholderText(tr("Title"));
  title_->setAccessibleName(tr("Title"));
  layout->addWidget(title_);
  text_->setFont(designFont(15));
  text_->setFixedHeight(220);
  text_->setFrameShape(QFrame::Box);
  text_->setLineWidth(1);
  // Tab moves on to the next field instead of being typed into the note.
  text_->setTabChangesFocus(true);
  layout->addWidget(text_);
  addSheetButtons(layout, cancel_, save_);  // Return starts a new line of the note

  connect(text_, &QPlainTextEdit::textChanged, this, &NewNoteSheet::updateSaveButton);
  connect(save_, &QPushButton::clicked, this, [this] { emit saveRequested(noteTitle(), noteText()); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // No textChanged has been sent yet, so the button of the empty sheet must be disabled by hand.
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

// Trimming serves this test only: the note is sent as typed. An empty title does not block saving.
void NewNoteSheet::updateSaveButton() { save_->setEnabled(!busy_ && !text_->toPlainText().trimmed().isEmpty()); }

}  // namespace tovrin::notebooks
