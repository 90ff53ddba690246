// The application's one window, "Tovrin Notebooks", 1180 by 780 at first,
// holding the NotebookView. Its "Quit" command (Ctrl+Q) and closing the
// window both go through the delegate's quit guard, so neither ends the
// application while an operation runs. It reports every showing, on which
// the application wires its process-wide services.
#pragma once

#include <QMainWindow>

#include "notebookswidgets/SourceChooser.h"

class QAction;

namespace tovrin::notebooks {

class NotebookDelegate;
class NotebookModel;
class NotebookView;

class NotebookWindow : public QMainWindow {
  Q_OBJECT

 public:
  NotebookWindow(NotebookModel& model, NotebookDelegate& delegate, SourceChooser chooser = chooseSourceFiles,
                 QWidget* parent = nullptr);

  NotebookView* view() const { return view_; }
  QAction* quitAction() const { return quit_; }

 signals:
  void shown();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  NotebookDelegate& delegate_;
  NotebookView* view_;
  QAction* quit_;
};

}  // namespace tovrin::notebooks
