// The sheet that names a new notebook: "Notebook name", "Cancel" and "Create
// notebook". "Create notebook" (or Return in the field) asks for the notebook
// with the name as typed; it is disabled while the name is blank and while an
// operation runs, and Return does nothing then. The sheet never closes by
// itself on a request: its owner closes it once the request was taken, so a
// request that was refused keeps the typed name on screen. "Cancel" and
// Escape close it and keep the name.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tovrin::notebooks {

class NewNotebookSheet : public QDialog {
  Q_OBJECT

 public:
  explicit NewNotebookSheet(QWidget* parent = nullptr);

  QString name() const;
  void setName(const QString& name);
  void setBusy(bool busy);

  QLineEdit* nameField() const { return name_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* createButton() const { return create_; }

 signals:
  void createRequested(const QString& name);

 private:
  void updateCreateButton();
  void submit();

  QLineEdit* name_;
  QPushButton* cancel_;
  QPushButton* create_;
  bool busy_ = false;
};

}  // namespace tovrin::notebooks
