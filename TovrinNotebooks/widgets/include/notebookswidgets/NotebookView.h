// The content of the notebooks window, bound to the window's model: the
// sidebar on the left; on the right the notebook header, then the welcome
// panel (no notebook selected) or the sources beside the Ask and Notes tabs,
// then the status line while an operation runs and the error line while
// there is an error. It presents the new-notebook and new-note sheets and the
// passage inspector.
//
// Everything shown comes from the model, and every action is a call of one
// of its operations or a change of one of its properties; the view keeps
// only what the sheets hold. A sheet closes when the model took its request;
// a request the model dropped (an operation was running) leaves the sheet
// open with what the user typed.
#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "notebookswidgets/NotebookSettingsView.h"
#include "notebookswidgets/SourceChooser.h"

class QStackedWidget;

namespace tovrin::notebooks {

class ErrorBanner;
class NewNoteSheet;
class NewNotebookSheet;
class NotebookHeader;
class NotebookModel;
class PassageInspector;
class Sidebar;
class SourcesColumn;
class StatusLine;
class WelcomePanel;
class Workspace;

class NotebookView : public QWidget {
  Q_OBJECT

 public:
  NotebookView(NotebookModel& model, SourceChooser chooser, QWidget* parent = nullptr);

  // "Add sources": when a notebook is selected and no operation runs, asks
  // for files and imports the ones chosen.
  void chooseSources();

  // What the settings sheet is made with; until it is given, "Settings"
  // opens nothing.
  void setSettingsServices(SettingsServices services);
  // "Settings": opens a new settings sheet, on its Models page. When it
  // closes, in any way, the installed models are listed again.
  void openSettings();

  Sidebar* sidebar() const { return sidebar_; }
  NotebookHeader* header() const { return header_; }
  WelcomePanel* welcomePanel() const { return welcome_; }
  SourcesColumn* sourcesColumn() const { return sources_; }
  Workspace* workspace() const { return workspace_; }
  StatusLine* statusLine() const { return status_; }
  ErrorBanner* errorBanner() const { return error_; }
  NewNotebookSheet* newNotebookSheet() const { return newNotebook_; }
  NewNoteSheet* newNoteSheet() const { return newNote_; }
  PassageInspector* inspector() const { return inspector_; }
  // The settings sheet while it is open.
  NotebookSettingsView* settingsSheet() const { return settingsSheet_; }

 private:
  void bindSidebar();
  void bindNotebook();
  void bindWorkspace();
  void bindSheets();
  void showNotebook();
  void showSummarize();
  void showBusy();
  void showError();
  void showInspecting();

  NotebookModel& model_;
  SourceChooser chooser_;
  Sidebar* sidebar_;
  NotebookHeader* header_;
  QStackedWidget* body_;
  WelcomePanel* welcome_;
  SourcesColumn* sources_;
  Workspace* workspace_;
  StatusLine* status_;
  ErrorBanner* error_;
  NewNotebookSheet* newNotebook_;
  NewNoteSheet* newNote_;
  PassageInspector* inspector_;
  std::optional<SettingsServices> settings_;
  QPointer<NotebookSettingsView> settingsSheet_;
};

}  // namespace tovrin::notebooks
