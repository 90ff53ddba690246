// The right side of a notebook: a toolbar with the "Ask" / "Notes" picker and
// the tab's action ("Summarize excerpts" on the Ask tab, "New note" on the
// Notes tab), above the tab itself. Any tab value other than "Ask" shows the
// Notes tab.
#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QPushButton;
class QStackedWidget;

namespace tovrin::notebooks {

class AskTab;
class NotesTab;

class Workspace : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kAsk = "Ask";
  static constexpr const char* kNotes = "Notes";

  explicit Workspace(QWidget* parent = nullptr);

  void setTab(const QString& tab);
  // Whether "Summarize excerpts" could run now; "New note" needs only no
  // running operation.
  void setSummarizeEnabled(bool enabled);
  void setBusy(bool busy);

  AskTab* askTab() const { return ask_; }
  NotesTab* notesTab() const { return notes_; }
  QAbstractButton* askChoice() const { return askChoice_; }
  QAbstractButton* notesChoice() const { return notesChoice_; }
  QPushButton* summarizeButton() const { return summarize_; }
  QPushButton* newNoteButton() const { return newNote_; }

 signals:
  // The user picked a tab.
  void tabChosen(const QString& tab);
  void summarizeRequested();
  void newNoteRequested();

 private:
  QAbstractButton* askChoice_;
  QAbstractButton* notesChoice_;
  QPushButton* summarize_;
  QPushButton* newNote_;
  QStackedWidget* tabs_;
  AskTab* ask_;
  NotesTab* notes_;
};

}  // namespace tovrin::notebooks
