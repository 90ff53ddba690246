// The selected notebook's sources, one row per source (title and locator).
// With no source, a hint and its own "Add sources" button (disabled while an
// operation runs) stand above the empty list. The rows stay usable while an
// operation runs: pressing one asks to open the source in the inspector.
#pragma once

#include <vector>

#include <QWidget>

#include "notebookcore/NotebookSource.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tovrin::notebooks {

class RowButton;

class SourcesColumn : public QWidget {
  Q_OBJECT

 public:
  explicit SourcesColumn(QWidget* parent = nullptr);

  // Rebuilds the rows when the list differs from the one shown.
  void setSources(const std::vector<notebookcore::NotebookSource>& sources);
  void setBusy(bool busy);

  QPushButton* addSourcesButton() const { return addSources_; }
  QLabel* hint() const { return hint_; }
  std::vector<RowButton*> rows() const { return rows_; }

 signals:
  void addSourcesRequested();
  void sourceOpened(const tovrin::notebookcore::NotebookSource& source);

 private:
  QLabel* hint_;
  QPushButton* addSources_;
  QVBoxLayout* list_;
  std::vector<notebookcore::NotebookSource> sources_;
  std::vector<RowButton*> rows_;
};

}  // namespace tovrin::notebooks
