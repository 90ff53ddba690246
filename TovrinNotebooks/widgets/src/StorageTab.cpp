/*
 * Shows how much space the library takes. The constructor builds three areas, for the figures, for
 * a measuring line with a spinner and for an error, and showReport decides which of them are
 * visible and fills in the values. The tab measures nothing itself: its buttons emit
 * refreshRequested and showFilesRequested, and new figures arrive through another call of
 * showReport.
 */
#include "notebookswidgets/StorageTab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "SettingsText.h"
#include "notebooks/FileSizeText.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

namespace {

// A figure row: the label, then the value at the right, selectable.
// Returns the value.
QLabel* addFigure(QVBoxLayout* column, const QString& label, QWidget* parent) {
  auto* line = new QHBoxLayout;
  QLabel* name = plainLabel(label, parent);
  QLabel* value = selectableLabel(QString(), parent);
  name->setFont(ui::fontFor(ui::TextStyle::callout));
  value->setFont(ui::fontFor(ui::TextStyle::callout));
  value->setWordWrap(false);
  line->addWidget(name, 0, Qt::AlignBaseline);
  line->addStretch(1);
  line->addWidget(value, 0, Qt::AlignBaseline);
  // The line was made without a parent; the column takes ownership of it here.
  column->addLayout(line);
  return value;
}

}  // namespace

StorageTab::StorageTab(QWidget* parent)
    : QWidget(parent),
      figures_(new QWidget(this)),
      measuring_(new QWidget(this)),
      error_(plainLabel(QString(), this)),
      refresh_(new QPushButton(tr("Refresh storage"), this)),
      showFiles_(new QPushButton(tr("Show library files"), this)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(22);
  page->addWidget(headlineLabel(tr("Library storage"), this));
  page->addWidget(noteLabel(tr("All notebooks on this computer. Original files are counted once per retained copy, "
                               "independently of their pages or audio segments."),
                            this));

  // The rows, the divider and the note stand 22 points apart, like the
  // page's other items.
  auto* figures = new QVBoxLayout(figures_);
  figures->setContentsMargins(0, 0, 0, 0);
  figures->setSpacing(22);
  // The calls set the order of the rows. Each returned value label stays empty until showReport
  // gets a report.
  originals_ = addFigure(figures, tr("Original files"), figures_);
  passages_ = addFigure(figures, tr("Extracted passages"), figures_);
  database_ = addFigure(figures, tr("Library database"), figures_);
  index_ = addFigure(figures, tr("Full-text index"), figures_);
  vectors_ = addFigure(figures, tr("Vector index"), figures_);
  figures->addWidget(divider(figures_));
  total_ = addFigure(figures, tr("Total library"), figures_);
  figures->addWidget(noteLabel(tr("The full-text index is part of the database, so it is not counted twice. "
                                  "Database size includes journal files. Vector embeddings are not enabled yet. "
                                  "Sizes are logical file sizes; the file system's disk allocation can differ."),
                               figures_));
  page->addWidget(figures_);

  auto* measuring = new QHBoxLayout(measuring_);
  measuring->setContentsMargins(0, 0, 0, 0);
  measuring->addWidget(spinner(measuring_));
  measuring->addWidget(noteLabel(tr("Measuring storage…"), measuring_), 1);
  page->addWidget(measuring_);

  showAsWarning(error_);
  page->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {refresh_, showFiles_}) {
    // Inside a QDialog a push button is auto-default unless told otherwise, and Return could then
    // press it.
    button->setAutoDefault(false);
    ui::withoutFocusEffect(button);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  page->addLayout(buttons);
  page->addWidget(noteLabel(tr("Downloaded AI models live in Tovrin’s own Models folder and are shown separately "
                               "under Models."),
                            this));

  connect(refresh_, &QPushButton::clicked, this, &StorageTab::refreshRequested);
  connect(showFiles_, &QPushButton::clicked, this, &StorageTab::showFilesRequested);
  // Neither a report nor an error: the tab opens in the measuring state.
  showReport(std::nullopt, QString());
}

// The two arguments choose what shows. A report without an error gives the figures alone, no
// report and no error the measuring line alone, and an error without a report the error alone.
// With both, the figures stay visible and the error stands below them.
void StorageTab::showReport(const std::optional<notebookcore::StorageUsage>& storage, const QString& error) {
  figures_->setVisible(storage.has_value());
  measuring_->setVisible(!storage && error.isEmpty());
  error_->setVisible(!error.isEmpty());
  error_->setText(error);
  // The hidden labels keep their old values here; the next report overwrites all of them before
  // they can be seen as current.
  if (!storage) return;
  originals_->setText(QString::number(storage->originalFiles) + " files · " + fileSizeText(storage->originalBytes));
  // A plain count of passages, not a size in bytes.
  passages_->setText(QString::number(storage->excerpts));
  database_->setText(fileSizeText(storage->databaseBytes));
  // The test is for presence, not for value: an index size of 0 is still shown as a size, and only
  // a missing one gives the words.
  index_->setText(storage->fullTextIndexBytes ? fileSizeText(*storage->fullTextIndexBytes)
                                              : tr("Included in database"));
  // Fixed text; no field of the report is read for this row.
  vectors_->setText(tr("Not created"));
  total_->setText(fileSizeText(storage->totalBytes()));
}

}  // namespace tovrin::notebooks
