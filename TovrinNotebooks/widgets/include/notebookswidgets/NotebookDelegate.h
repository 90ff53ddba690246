// The application's answers when it is asked to quit and when it ends. It
// learns the window's model when the window is first shown and never keeps
// it alive: a model that is gone lets the application quit.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include "notebooks/NotebookModel.h"

class QWidget;

namespace tovrin::notebooks {

class NotebookDelegate : public QObject {
  Q_OBJECT

 public:
  explicit NotebookDelegate(QObject* parent = nullptr);

  NotebookModel* model() const { return model_; }
  void setModel(NotebookModel* model);

  // True when the application may quit now: no model, or no operation
  // running. While an operation runs, shows the alert "Your notebook is still
  // processing" ("Finish or cancel the current task before quitting.", one
  // button "Back") over `window` and answers false; the operation goes on.
  // One alert at a time: asking again while it is shown raises it.
  bool confirmQuit(QWidget* window);

  // The alert while it is shown.
  QMessageBox* alert() const { return alert_; }

  // At termination: cancels the running operation and silences speech at
  // once, without waiting for the operation to stop.
  void cleanUp();

 private:
  QPointer<NotebookModel> model_;
  QPointer<QMessageBox> alert_;
};

}  // namespace tovrin::notebooks
