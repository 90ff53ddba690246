/*
 * Shows one local model with its status, memory figures, download progress and the buttons that
 * fit its state. The row holds no model state beyond its id: showModel reads everything from the
 * resource model again and passes on to showDownload for the progress part. Clicks change nothing
 * here; they leave as useRequested or actionRequested with the id, and the row looks different
 * only after the next showModel.
 */
#include "notebookswidgets/ModelRow.h"

#include <algorithm>
#include <cstdint>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "SettingsText.h"
#include "notebookcore/ModelDownload.h"
#include "notebookcore/NotebookEngineModel.h"
#include "notebooks/FileSizeText.h"
#include "notebooks/NotebookResourceModel.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

using notebookcore::ModelDownload;

namespace {

// Each word of a status word with a capital first letter: "Downloading".
QString capitalized(const QString& status) {
  // Lower-casing first makes the result independent of the case of the input. Two spaces in a row
  // give an empty word, which must be skipped because it has no first character to change.
  QStringList words = status.toLower().split(' ');
  for (QString& word : words) {
    if (!word.isEmpty()) word[0] = word[0].toUpper();
  }
  return words.join(' ');
}

QLabel* captionLabel(QWidget* parent) {
  QLabel* label = plainLabel(QString(), parent);
  label->setFont(ui::fontFor(ui::TextStyle::caption));
  ui::applySecondaryStyle(label);
  return label;
}

}  // namespace

// Members are initialised in the order the header declares them, not the order written here. id_
// must therefore be declared before title_, which reads it, and progressLine_ before the two
// widgets that take it as parent. The parameter id is empty or unspecified after the move, so the
// title uses id_.
ModelRow::ModelRow(std::string id, QWidget* parent)
    : QWidget(parent),
      id_(std::move(id)),
      title_(headlineLabel(QString::fromStdString(notebookcore::NotebookEngineModel::displayName(id_)), this)),
      suggestion_(plainLabel(tr("Suggested for this computer"), this)),
      selected_(plainLabel(tr("Selected"), this)),
      status_(noteLabel(QString(), this)),
      context_(captionLabel(this)),
      memory_(plainLabel(QString(), this)),
      cache_(captionLabel(this)),
      progressLine_(new QWidget(this)),
      progress_(new QProgressBar(progressLine_)),
      progressText_(plainLabel(QString(), progressLine_)),
      pause_(new QPushButton(tr("Pause download"), this)),
      paused_(noteLabel(tr("Paused. Resume reuses completed files."), this)),
      use_(new QPushButton(tr("Use for answers"), this)),
      load_(new QPushButton(tr("Load into memory"), this)),
      unload_(new QPushButton(tr("Unload"), this)),
      download_(new QPushButton(tr("Download"), this)),
      import_(new QPushButton(tr("Import existing files"), this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* titleLine = new QHBoxLayout;
  titleLine->addWidget(title_);
  suggestion_->setFont(ui::fontFor(ui::TextStyle::caption));
  showInAccent(suggestion_);
  titleLine->addWidget(suggestion_);
  titleLine->addStretch(1);
  selected_->setFont(ui::fontFor(ui::TextStyle::callout));
  showInAccent(selected_);
  titleLine->addWidget(selected_);
  column->addLayout(titleLine);

  column->addWidget(status_);
  column->addWidget(context_);
  memory_->setFont(ui::fontFor(ui::TextStyle::callout));
  column->addWidget(memory_);
  column->addWidget(cache_);

  // The bar and its text live in a widget of their own, so showDownload can hide the whole line at
  // once.
  auto* progressLayout = new QHBoxLayout(progressLine_);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  // A range of 1000 lets the bar move in tenths of a percent; showDownload scales the fraction to
  // match.
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progressLayout->addWidget(progress_, 1);
  progressLayout->addWidget(progressText_);
  column->addWidget(progressLine_);
  column->addWidget(pause_, 0, Qt::AlignLeft);
  column->addWidget(paused_);

  unload_->setToolTip(tr("Release this model from Tovrin’s memory. Downloaded files are preserved."));
  import_->setToolTip(
      tr("Copy compatible existing downloads into Tovrin’s own model library. The original files are preserved."));
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {use_, load_, unload_, download_, import_}) buttons->addWidget(button);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addSpacing(8);
  column->addWidget(divider(this));

  for (QPushButton* button : {pause_, use_, load_, unload_, download_, import_}) {
    // Push buttons in a dialog are auto-default, so Return could otherwise press one of them and
    // start a download or an unload.
    button->setAutoDefault(false);
    ui::withoutFocusEffect(button);
  }
  connect(use_, &QPushButton::clicked, this, [this] { emit useRequested(id_); });
  // The action travels as a plain word. These words must stay the same as those the receiver of
  // actionRequested acts on, as the compiler cannot check them.
  connect(load_, &QPushButton::clicked, this, [this] { emit actionRequested(id_, QStringLiteral("load")); });
  connect(unload_, &QPushButton::clicked, this, [this] { emit actionRequested(id_, QStringLiteral("unload")); });
  connect(download_, &QPushButton::clicked, this, [this] { emit actionRequested(id_, QStringLiteral("download")); });
  connect(import_, &QPushButton::clicked, this, [this] { emit actionRequested(id_, QStringLiteral("import")); });
  connect(pause_, &QPushButton::clicked, this, [this] { emit actionRequested(id_, QStringLiteral("pause")); });
}

QString ModelRow::statusText(const NotebookResourceModel& resources, const std::string& id) {
  // Being offline is tested first and hides whatever entry is still known for the model.
  if (!resources.online()) return tr("Model status unavailable");
  const notebookcore::RuntimeModel* entry = resources.runtimeModel(id);
  // A model without an entry counts as not downloaded, so its size is the planned one and is
  // marked as approximate. With an entry, the size on disk is shown instead.
  if (entry == nullptr) {
    return tr("Download ≈") + " " + fileSizeText(NotebookResourceModel::plannedDiskBytes(id)) + " · " +
           tr("Not downloaded");
  }
  // The number counts instances of this one model: two instances give "Loaded (2)".
  const QString state = entry->instances.empty() ? tr("Not loaded")
                                                 : "Loaded (" + QString::number(entry->instances.size()) + ")";
  return tr("On disk") + " " + fileSizeText(entry->diskBytes) + " · " + state;
}

// Must be called again after each change of the resources, the chosen engine or the busy state of
// the window, as the row does not listen for them itself. Each call sets the visibility of every
// changing part, so nothing is left over from the state before.
void ModelRow::showModel(const NotebookResourceModel& resources, const QString& engineID, bool windowBusy) {
  const notebookcore::RuntimeModel* entry = resources.runtimeModel(id_);
  // An entry alone means the files are present; only an entry with an instance counts as loaded.
  // The front() call below relies on this check.
  const bool loaded = entry != nullptr && !entry->instances.empty();
  const bool chosen = engineID.toStdString() == id_;

  suggestion_->setVisible(resources.suggestedModel() == id_);
  selected_->setVisible(chosen);
  status_->setText(statusText(resources, id_));
  context_->setVisible(loaded);
  if (loaded) {
    // The limit is taken from the first instance. English formatting is fixed, so 32768 reads
    // "32,768" whatever the system language.
    context_->setText("Context limit: " + QLocale(QLocale::English).toString(entry->instances.front().config.context_length) +
                      " tokens");
  }
  memory_->setText(resources.memoryText(id_));
  cache_->setVisible(entry != nullptr && entry->cacheBytes.has_value());
  if (entry != nullptr && entry->cacheBytes) cache_->setText("Reusable MLX cache: " + fileSizeText(*entry->cacheBytes));
  showDownload(resources);

  // One lock covers the use, load, unload, download and import buttons. The pause button is left
  // out, so a download can be paused while the resources are busy.
  const bool locked = resources.busy() || windowBusy || !resources.online();
  const auto job = resources.downloads().find(id_);
  const QString jobStatus = job == resources.downloads().end() ? QString() : QString::fromStdString(job->second.status);
  use_->setVisible(entry != nullptr);
  use_->setEnabled(!locked && !chosen);
  // Exactly one of load, unload and download is visible: no entry gives download, an entry without
  // instances gives load, and an entry with instances gives unload.
  load_->setVisible(entry != nullptr && !loaded);
  unload_->setVisible(loaded);
  download_->setVisible(entry == nullptr);
  // Only the label changes for a paused download; the click still sends the "download" action.
  download_->setText(jobStatus == ModelDownload::kPaused ? tr("Resume download") : tr("Download"));
  download_->setEnabled(!locked && jobStatus != ModelDownload::kDownloading);
  import_->setVisible(entry == nullptr && resources.importable().contains(id_));
  // Importing is also blocked while this model has a job, even if the resources as a whole are not
  // busy.
  import_->setEnabled(!locked && !resources.jobs().contains(id_));
  for (QPushButton* button : {load_, unload_}) button->setEnabled(!locked);
}

// Without a known fraction the text is just the status. Otherwise the percentage is cut off, not
// rounded: 0.425 gives "42%" and 0.999 gives "99%", so 100% appears only when the fraction reaches
// 1.
QString ModelRow::downloadText(const ModelDownload& download) {
  const QString status = QString::fromStdString(download.status);
  const std::optional<double> fraction = download.fraction();
  if (!fraction) return "Download: " + status;
  return QString::asprintf("%lld", static_cast<long long>(*fraction * 100)) + "% · " + capitalized(status);
}

void ModelRow::showDownload(const NotebookResourceModel& resources) {
  const auto job = resources.downloads().find(id_);
  // A completed download is treated like none at all, which removes the progress line even if the
  // job is still listed.
  const bool shown = job != resources.downloads().end() && !job->second.isComplete();
  if (!shown) {
    // The casts give the list a single element type, which the loop needs in order to deduce it.
    for (QWidget* part : {static_cast<QWidget*>(progressLine_), static_cast<QWidget*>(pause_),
                          static_cast<QWidget*>(paused_)}) {
      part->setVisible(false);
    }
    return;
  }
  const ModelDownload& download = job->second;
  const std::optional<double> fraction = download.fraction();
  progressLine_->setVisible(true);
  // The bar is hidden while the fraction is unknown, leaving only the text. A fraction of 0.425
  // sets it to 425 of 1000.
  progress_->setVisible(fraction.has_value());
  progress_->setValue(static_cast<int>(fraction.value_or(0) * 1000));
  progressText_->setFont(ui::fontFor(fraction ? ui::TextStyle::caption : ui::TextStyle::callout));
  progressText_->setText(downloadText(download));
  // Statuses other than downloading and paused show neither the button nor the note, while the
  // progress text still names them.
  pause_->setVisible(download.status == ModelDownload::kDownloading);
  paused_->setVisible(download.status == ModelDownload::kPaused);
}

}  // namespace tovrin::notebooks
