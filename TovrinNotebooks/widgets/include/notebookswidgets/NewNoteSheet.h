// The sheet that writes a note: "Title", the text editor, "Cancel" and "Save
// note". "Save note" asks for the note with both texts as typed; it is
// disabled while the text is blank (the title may be empty) and while an
// operation runs. The sheet never closes by itself on a request and never
// clears its fields: its owner closes it once the request was taken, and
// clears the fields before it opens the sheet for a new note.
#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tovrin::notebooks {

class NewNoteSheet : public QDialog {
  Q_OBJECT

 public:
  explicit NewNoteSheet(QWidget* parent = nullptr);

  QString noteTitle() const;
  QString noteText() const;
  void clear();
  void setBusy(bool busy);

  QLineEdit* titleField() const { return title_; }
  QPlainTextEdit* textEditor() const { return text_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* saveButton() const { return save_; }

 signals:
  void saveRequested(const QString& title, const QString& text);

 private:
  void updateSaveButton();

  QLineEdit* title_;
  QPlainTextEdit* text_;
  QPushButton* cancel_;
  QPushButton* save_;
  bool busy_ = false;
};

}  // namespace tovrin::notebooks
