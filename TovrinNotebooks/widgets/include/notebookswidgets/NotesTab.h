// The Notes tab: the selected notebook's notes, each with its title, its text
// and the actions "Copy note" (the text alone), "Read aloud" and "Stop",
// which always work; with no note, an invitation to keep one.
#pragma once

#include <vector>

#include <QWidget>

#include "notebookcore/NotebookNote.h"

class QPushButton;
class QVBoxLayout;

namespace tovrin::notebooks {

class NotesTab : public QWidget {
  Q_OBJECT

 public:
  explicit NotesTab(QWidget* parent = nullptr);

  // Rebuilds the note rows when the list differs from the one shown.
  void setNotes(const std::vector<notebookcore::NotebookNote>& notes);

  // One row per note, in list order.
  std::vector<QWidget*> rows() const { return rows_; }
  QWidget* emptyState() const { return empty_; }

 signals:
  void readAloudRequested(const QString& text);
  void stopRequested();

 private:
  QWidget* noteRow(const notebookcore::NotebookNote& note);

  QVBoxLayout* column_;
  QWidget* empty_;
  std::vector<notebookcore::NotebookNote> notes_;
  std::vector<QWidget*> rows_;
};

}  // namespace tovrin::notebooks
