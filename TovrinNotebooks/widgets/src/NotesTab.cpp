/*
 * Shows the saved notes as a scrolling column, or a short invitation when there are none.
 * setNotes() compares the new list with the one on display and, if they differ, throws the rows
 * away and builds them again through noteRow(). The invitation stays in the column throughout and
 * is only hidden.
 */
#include "notebookswidgets/NotesTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "RowLists.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

NotesTab::NotesTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(26, 26, 26, 26);
  column_->setSpacing(24);

  empty_ = new QWidget(content);
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->setContentsMargins(0, 0, 0, 0);
  emptyLayout->setSpacing(24);
  QLabel* heading = plainLabel(tr("Keep the useful parts."), empty_);
  heading->setFont(designFont(26, QFont::Medium, Design::serif));
  QLabel* body = plainLabel(tr("Save an answer with its references, or write a note of your own."), empty_);
  ui::applySecondaryStyle(body);
  emptyLayout->addWidget(heading);
  emptyLayout->addWidget(body);
  column_->addWidget(empty_);
  // Holds the rows at the top when they don't fill the height. It must stay the last item, since
  // setNotes() inserts just before it.
  column_->addStretch(1);

  auto* scroll = new QScrollArea(this);
  scrollVertically(scroll, content);
  layout->addWidget(scroll);
}

void NotesTab::setNotes(const std::vector<notebookcore::NotebookNote>& notes) {
  // An unchanged list keeps its rows, and with them any text the user has selected.
  if (notes == notes_) return;
  notes_ = notes;
  discardRows(rows_);
  for (const auto& note : notes_) {
    QWidget* row = noteRow(note);
    // The column starts with the invitation and the stretch, a count of 2, so the first note goes
    // in at index 1 and the second at index 2, which keeps the notes in list order.
    column_->insertWidget(column_->count() - 1, row);
    rows_.push_back(row);
  }
  empty_->setVisible(notes_.empty());
}

QWidget* NotesTab::noteRow(const notebookcore::NotebookNote& note) {
  auto* row = new QWidget;
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  QLabel* title = plainLabel(QString::fromStdString(note.title), row);
  title->setFont(ui::fontFor(ui::TextStyle::headline));
  layout->addWidget(title);
  QLabel* text = selectableLabel(QString::fromStdString(note.text), row);
  text->setFont(designFont(15));
  layout->addWidget(text);

  auto* actions = new QHBoxLayout;
  auto* copy = new QPushButton(tr("Copy note"), row);
  auto* read = new QPushButton(tr("Read aloud"), row);
  auto* stop = new QPushButton(tr("Stop"), row);
  for (QPushButton* button : {copy, read, stop}) {
    ui::withoutFocusEffect(button);
    actions->addWidget(button);
  }
  actions->addStretch(1);
  layout->addLayout(actions);
  // The handlers below hold their own copy of the text, because `note` refers to an element of
  // notes_ that the next setNotes() replaces.
  const QString body = QString::fromStdString(note.text);
  connect(copy, &QPushButton::clicked, row, [body] { copyPlainText(body); });
  connect(read, &QPushButton::clicked, this, [this, body] { emit readAloudRequested(body); });
  connect(stop, &QPushButton::clicked, this, &NotesTab::stopRequested);
  layout->addWidget(divider(row));
  return row;
}

}  // namespace tovrin::notebooks
