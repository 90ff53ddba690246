/*
 * Lists the notebooks as rows between the new-notebook and settings buttons, and reports clicks by
 * signal without changing the selection itself. The highlight moves when setSelected() is called.
 * Selection and busy state are remembered here, so the three setters can be called in any order
 * and rebuilt rows still look right.
 */
#include "notebookswidgets/Sidebar.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "RowLists.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "notebookswidgets/RowButton.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

Sidebar::Sidebar(QWidget* parent)
    : QWidget(parent),
      newNotebook_(new QPushButton(tr("New notebook"), this)),
      settings_(new QPushButton(tr("Settings"), this)) {
  setFixedWidth(220);
  fillBackground(this, QPalette::AlternateBase);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 22, 22, 22);
  layout->setSpacing(20);

  for (const QString& text : {QStringLiteral("tovrin"), tr("Notebooks")}) {
    QLabel* label = plainLabel(text, this);
    label->setFont(designFont(25, QFont::DemiBold));
    showInAccent(label);
    layout->addWidget(label);
  }

  ui::withoutFocusEffect(newNotebook_);
  connect(newNotebook_, &QPushButton::clicked, this, &Sidebar::newNotebookRequested);
  layout->addWidget(newNotebook_, 0, Qt::AlignLeft);

  // The list takes the spare height, which pushes the settings button and the lines below it to
  // the bottom.
  list_ = addRowList(layout, this);

  settings_->setIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
  ui::withoutFocusEffect(settings_);
  connect(settings_, &QPushButton::clicked, this, &Sidebar::settingsRequested);
  layout->addWidget(settings_, 0, Qt::AlignLeft);

  QLabel* local = plainLabel(tr("Only on this computer"), this);
  local->setFont(designFont(10, QFont::Medium));
  layout->addWidget(local);
  QLabel* motto = plainLabel(tr("Your sources. Your understanding."), this);
  motto->setFont(ui::fontFor(ui::TextStyle::caption));
  ui::applySecondaryStyle(motto);
  layout->addWidget(motto);
}

void Sidebar::setNotebooks(const std::vector<notebookcore::Notebook>& notebooks) {
  // Skips the rebuild for an equal list, which keeps the rows and their keyboard focus.
  if (notebooks == notebooks_) return;
  notebooks_ = notebooks;
  discardRows(rows_);
  for (const auto& notebook : notebooks_) {
    auto* row = new RowButton(11, 0);
    QLabel* title = plainLabel(QString::fromStdString(notebook.title));
    title->setFont(designFont(13, QFont::Medium));
    // At most two lines: a longer title is cut after the second.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2);
    row->addLabel(title);
    // New rows start with the remembered state, since setSelected() and setBusy() reach only the
    // rows that exist when they are called. With no selection, the comparison is false for every
    // notebook.
    row->setHighlighted(selected_ == notebook.id);
    row->setEnabled(!busy_);
    // The id is captured by value because `notebook` refers into notebooks_, which the next
    // rebuild replaces.
    connect(row, &RowButton::clicked, this, [this, id = notebook.id] { emit notebookChosen(id); });
    list_->insertWidget(list_->count() - 1, row);
    rows_.push_back(row);
  }
}

void Sidebar::setSelected(const std::optional<foundation::Uuid>& selected) {
  selected_ = selected;
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    // rows_ and notebooks_ run in parallel, so row 2 belongs to notebook 2. setNotebooks() must go
    // on filling both in the same order and to the same length.
    rows_[index]->setHighlighted(selected_ == notebooks_[index].id);
  }
}

// Blocks creating and switching notebooks while work is running. The settings button stays usable.
void Sidebar::setBusy(bool busy) {
  busy_ = busy;
  newNotebook_->setEnabled(!busy);
  for (RowButton* row : rows_) row->setEnabled(!busy);
}

}  // namespace tovrin::notebooks
