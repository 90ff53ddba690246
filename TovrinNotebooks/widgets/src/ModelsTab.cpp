/*
 * Builds the page of local models: a header with the installed memory, the choice to search
 * without a model, a row for each local model and a line about the runtime. The rows are created
 * once in the constructor and only refreshed afterwards. showModels passes the same resources,
 * engine and busy state to each row, and the signals of the rows and buttons are forwarded
 * unchanged, so the owner carries out the requests and then calls showModels again.
 */
#include "notebookswidgets/ModelsTab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "SettingsText.h"
#include "notebookcore/NotebookEngineModel.h"
#include "notebooks/NotebookResourceModel.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/ModelRow.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

namespace engines = notebookcore::NotebookEngineModel;

namespace {

// Groups widgets with a gap of 8 inside the page, whose own gap is 22. The page takes ownership of
// the new column, so the returned pointer is only for filling it.
QVBoxLayout* block(QVBoxLayout* page) {
  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  page->addLayout(column);
  return column;
}

}  // namespace

ModelsTab::ModelsTab(QWidget* parent)
    : QWidget(parent),
      ram_(noteLabel(QString(), this)),
      warning_(plainLabel(tr("Limited RAM headroom. Close other apps and start with the smallest model."), this)),
      sourceSearch_(new QPushButton(this)),
      runtimeIcon_(new QLabel(this)),
      runtime_(plainLabel(QString(), this)),
      refresh_(new QPushButton(tr("Refresh"), this)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(22);

  QVBoxLayout* header = block(page);
  header->addWidget(headlineLabel(tr("Models on your computer"), this));
  header->addWidget(ram_);
  warning_->setFont(ui::fontFor(ui::TextStyle::callout));
  showAsWarning(warning_);
  header->addWidget(warning_);
  header->addWidget(noteLabel(tr("Keep several models downloaded and choose one for your answers. Tovrin keeps one "
                                 "model in memory at a time. Downloads need internet; your sources stay local."),
                              this));

  QVBoxLayout* sourceSearch = block(page);
  sourceSearch->addWidget(headlineLabel(tr("Source search"), this));
  sourceSearch->addWidget(noteLabel(tr("Find referenced passages without downloading or loading a model. Excerpts "
                                       "stay in the source language; generated answers and summaries require a "
                                       "model."),
                                    this));
  sourceSearch->addWidget(sourceSearch_, 0, Qt::AlignLeft);
  page->addWidget(divider(this));

  for (std::string_view id : engines::localModels) {
    // The id is copied into a std::string that the row can own, as a string_view only refers to
    // characters held elsewhere.
    auto* row = new ModelRow(std::string(id), this);
    // Signal is connected to signal, so listeners of the tab need not know the rows. The id in the
    // signal tells them which row was clicked.
    connect(row, &ModelRow::useRequested, this, &ModelsTab::useRequested);
    connect(row, &ModelRow::actionRequested, this, &ModelsTab::actionRequested);
    page->addWidget(row);
    rows_.push_back(row);
  }

  page->addWidget(noteLabel(tr("Loaded models show live MLX allocation, not the app’s entire memory footprint. "
                               "Unloaded models show planning estimates. Suggestions reserve at least half your "
                               "RAM. Loading another model releases the previous one."),
                            this));

  auto* runtimeLine = new QHBoxLayout;
  runtime_->setFont(ui::fontFor(ui::TextStyle::callout));
  runtimeLine->addWidget(runtimeIcon_);
  runtimeLine->addWidget(runtime_);
  runtimeLine->addStretch(1);
  runtimeLine->addWidget(refresh_);
  page->addLayout(runtimeLine);

  // Auto-default is switched off here as well, so Return in the dialog does not press either
  // button.
  for (QPushButton* button : {sourceSearch_, refresh_}) {
    button->setAutoDefault(false);
    ui::withoutFocusEffect(button);
  }
  connect(sourceSearch_, &QPushButton::clicked, this, &ModelsTab::sourceSearchRequested);
  connect(refresh_, &QPushButton::clicked, this, &ModelsTab::refreshRequested);
}

// The size is divided by 1024 * 1024 * 1024: 17179869184 bytes read "16.0 GB". The count adds up
// instances, so a model with two instances adds 2 and a model that is only on disk adds 0.
QString ModelsTab::ramText(const NotebookResourceModel& resources) {
  qsizetype loaded = 0;
  for (const auto& model : resources.inventory()) loaded += static_cast<qsizetype>(model.instances.size());
  return QString::asprintf("%.1f GB", static_cast<double>(resources.totalRAM()) / 1073741824.0) +
         " RAM installed · " + QString::number(loaded) + " model loaded in Tovrin";
}

// Returns null for an id without a row, so callers must check the result. The row remains owned by
// the tab.
ModelRow* ModelsTab::row(const std::string& id) const {
  for (ModelRow* row : rows_) {
    if (row->id() == id) return row;
  }
  return nullptr;
}

void ModelsTab::showModels(const NotebookResourceModel& resources, const QString& engineID, bool windowBusy) {
  ram_->setText(ramText(resources));
  // Having no model to suggest is what brings up the warning about limited memory.
  warning_->setVisible(!resources.suggestedModel());
  // The engine constant is a view with a length, so both data and size are passed instead of
  // relying on a terminating zero.
  const bool sourceSearch = engineID == QLatin1String(engines::sourceSearch.data(), engines::sourceSearch.size());
  sourceSearch_->setText(sourceSearch ? tr("Selected") : tr("Use without a model"));
  // Unlike the buttons of the rows, this one stays usable while the runtime is offline, since
  // searching needs no model.
  sourceSearch_->setEnabled(!sourceSearch && !resources.busy() && !windowBusy);
  for (ModelRow* row : rows_) row->showModel(resources, engineID, windowBusy);

  const bool online = resources.online();
  runtime_->setText(online ? tr("Embedded MLX ready") : tr("Local model library unavailable"));
  // The icon takes the height of a text line, so it follows the font of the label beside it.
  const int size = runtime_->fontMetrics().height();
  runtimeIcon_->setPixmap(
      style()->standardIcon(online ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxWarning, nullptr, this)
          .pixmap(size, size));
}

}  // namespace tovrin::notebooks
