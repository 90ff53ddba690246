// The window's left column, 220 points wide: the product's name, "New
// notebook", the notebook list (one row per notebook, the selected one
// highlighted), "Settings" and the privacy note at the bottom. While an
// operation runs, "New notebook" and the rows are disabled; "Settings" never
// is.
#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "foundation/Uuid.h"
#include "notebookcore/Notebook.h"

class QPushButton;
class QVBoxLayout;

namespace tovrin::notebooks {

class RowButton;

class Sidebar : public QWidget {
  Q_OBJECT

 public:
  explicit Sidebar(QWidget* parent = nullptr);

  // Rebuilds the rows when the list differs from the one shown.
  void setNotebooks(const std::vector<notebookcore::Notebook>& notebooks);
  void setSelected(const std::optional<foundation::Uuid>& selected);
  void setBusy(bool busy);

  QPushButton* newNotebookButton() const { return newNotebook_; }
  QPushButton* settingsButton() const { return settings_; }
  // The rows, in list order.
  std::vector<RowButton*> rows() const { return rows_; }

 signals:
  void newNotebookRequested();
  void settingsRequested();
  void notebookChosen(const tovrin::foundation::Uuid& id);

 private:
  QPushButton* newNotebook_;
  QPushButton* settings_;
  QVBoxLayout* list_;
  std::vector<notebookcore::Notebook> notebooks_;
  std::vector<RowButton*> rows_;
  std::optional<foundation::Uuid> selected_;
  bool busy_ = false;
};

}  // namespace tovrin::notebooks
