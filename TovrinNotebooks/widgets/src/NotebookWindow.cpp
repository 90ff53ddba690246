/*
 * Hosts the notebook view as the central widget and asks the delegate for consent on both ways
 * out, the Quit action and the closing of the window.
 */
#include "notebookswidgets/NotebookWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLocale>
#include <QMenuBar>

#include "notebookswidgets/NotebookDelegate.h"
#include "notebookswidgets/NotebookView.h"

namespace tovrin::notebooks {

NotebookWindow::NotebookWindow(NotebookModel& model, NotebookDelegate& delegate, SourceChooser chooser,
                               QWidget* parent)
    : QMainWindow(parent),
      delegate_(delegate),
      view_(new NotebookView(model, std::move(chooser), this)),
      quit_(new QAction(tr("Quit"), this)) {
  setObjectName(QStringLiteral("notebooks"));
  setWindowTitle(QStringLiteral("Tovrin Notebooks"));
  // Child widgets inherit this locale, so they format numbers and dates the English way whatever
  // the system setting.
  setLocale(QLocale(QStringLiteral("en")));
  setCentralWidget(view_);
  resize(1180, 780);

  quit_->setShortcut(QKeySequence::Quit);
  quit_->setMenuRole(QAction::QuitRole);
  connect(quit_, &QAction::triggered, this, [this] {
    if (delegate_.confirmQuit(this)) QCoreApplication::quit();
  });
  menuBar()->addMenu(tr("File"))->addAction(quit_);
}

void NotebookWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Emitted on each show event, after the base class has handled it, so a listener may hear it
  // more than once.
  emit shown();
}

void NotebookWindow::closeEvent(QCloseEvent* event) {
  if (delegate_.confirmQuit(this)) {
    event->accept();
  } else {
    // Ignoring the event keeps the window open.
    event->ignore();
  }
}

}  // namespace tovrin::notebooks
