/*
 * Holds the Ask and Notes pages under a toolbar with a picker and one button for each page. A
 * choice in the picker only goes out as tabChosen; the page changes when setTab is called, which
 * moves the picker, the buttons and the page together.
 */
#include "notebookswidgets/Workspace.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "notebookswidgets/AskTab.h"
#include "notebookswidgets/NotesTab.h"
#include "notebookswidgets/SegmentedPicker.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

Workspace::Workspace(QWidget* parent)
    : QWidget(parent),
      summarize_(new QPushButton(tr("Summarize excerpts"))),
      newNote_(new QPushButton(tr("New note"))),
      tabs_(new QStackedWidget(this)),
      ask_(new AskTab),
      notes_(new NotesTab) {
  setMinimumWidth(430);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(24, 24, 24, 24);
  auto* picker = new SegmentedPicker(tr("Workspace"), {kAsk, kNotes}, this);
  picker->setFixedWidth(220);
  askChoice_ = picker->option(kAsk);
  notesChoice_ = picker->option(kNotes);
  connect(picker, &SegmentedPicker::chosen, this, &Workspace::tabChosen);
  toolbar->addWidget(picker);
  toolbar->addStretch(1);

  summarize_->setToolTip(tr("A local model is required. Summarize the first six source excerpts; this is not a "
                            "full-notebook summary"));
  for (QPushButton* button : {summarize_, newNote_}) {
    ui::withoutFocusEffect(button);
    toolbar->addWidget(button);
  }
  // Matches the stack, which starts on its first page, Ask.
  newNote_->hide();
  connect(summarize_, &QPushButton::clicked, this, &Workspace::summarizeRequested);
  connect(newNote_, &QPushButton::clicked, this, &Workspace::newNoteRequested);
  // The two buttons were made without a parent; joining the widget's layout makes them its
  // children.
  layout->addLayout(toolbar);

  // The stack takes ownership of both pages, and the first one added becomes the current one.
  tabs_->addWidget(ask_);
  tabs_->addWidget(notes_);
  layout->addWidget(tabs_, 1);
}

void Workspace::setTab(const QString& tab) {
  // Any text other than kAsk, an unknown one included, selects Notes.
  const bool ask = tab == QLatin1String(kAsk);
  (ask ? askChoice_ : notesChoice_)->setChecked(true);
  summarize_->setVisible(ask);
  newNote_->setVisible(!ask);
  // Both branches need a common pointer type, hence the cast.
  tabs_->setCurrentWidget(ask ? static_cast<QWidget*>(ask_) : notes_);
}

void Workspace::setSummarizeEnabled(bool enabled) { summarize_->setEnabled(enabled); }

// Summarize does not follow the busy state; it has to be switched through setSummarizeEnabled.
void Workspace::setBusy(bool busy) { newNote_->setEnabled(!busy); }

}  // namespace tovrin::notebooks
