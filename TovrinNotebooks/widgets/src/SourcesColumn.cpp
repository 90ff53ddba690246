/*
 * Shows a notebook's sources as a column of clickable rows between a heading and a footer.
 * setSources drives it: a changed list replaces all the rows, and a click on a row emits
 * sourceOpened with that row's source. The hint and the button for adding sources show only while
 * the list is empty; the button's clicks go out as addSourcesRequested, and setBusy disables it.
 */
#include "notebookswidgets/SourcesColumn.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "RowLists.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "notebookswidgets/RowButton.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

SourcesColumn::SourcesColumn(QWidget* parent)
    : QWidget(parent),
      hint_(plainLabel(tr("Add PDF, text or audio. You can also import transcripts from Tovrin Calls."), this)),
      addSources_(new QPushButton(tr("Add sources"), this)) {
  setMinimumWidth(210);
  setMaximumWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(14);

  QLabel* heading = plainLabel(tr("Sources"), this);
  heading->setFont(ui::fontFor(ui::TextStyle::headline));
  layout->addWidget(heading);

  hint_->setFont(ui::fontFor(ui::TextStyle::callout));
  ui::applySecondaryStyle(hint_);
  layout->addWidget(hint_);
  ui::withoutFocusEffect(addSources_);
  connect(addSources_, &QPushButton::clicked, this, &SourcesColumn::addSourcesRequested);
  layout->addWidget(addSources_, 0, Qt::AlignLeft);

  list_ = addRowList(layout, this);

  QLabel* footer = plainLabel(tr("Questions use matching passages from this notebook."), this);
  footer->setFont(ui::fontFor(ui::TextStyle::caption));
  ui::applySecondaryStyle(footer);
  layout->addWidget(footer);
}

void SourcesColumn::setSources(const std::vector<notebookcore::NotebookSource>& sources) {
  // An equal list leaves the rows alone. An empty first list also ends here, which is fine because
  // the hint and the button start out visible.
  if (sources == sources_) return;
  sources_ = sources;
  discardRows(rows_);
  for (const auto& source : sources_) {
    auto* row = new RowButton(10, 5);
    QLabel* title = plainLabel(QString::fromStdString(source.title));
    title->setFont(ui::fontFor(ui::TextStyle::callout));
    // Room for two lines of text: a line spacing of 17 pixels gives a limit of 34.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2);
    row->addLabel(title);
    QLabel* locator = plainLabel(QString::fromStdString(source.locator));
    locator->setFont(ui::fontFor(ui::TextStyle::caption));
    ui::applySecondaryStyle(locator);
    row->addLabel(locator);
    // The lambda holds its own copy of the source, so it does not depend on sources_, which the
    // next list overwrites.
    connect(row, &RowButton::clicked, this, [this, source] { emit sourceOpened(source); });
    // Inserting before the layout's last item keeps the rows in list order and that item at the
    // end.
    list_->insertWidget(list_->count() - 1, row);
    rows_.push_back(row);
  }
  hint_->setVisible(sources_.empty());
  addSources_->setVisible(sources_.empty());
}

void SourcesColumn::setBusy(bool busy) { addSources_->setEnabled(!busy); }

}  // namespace tovrin::notebooks
