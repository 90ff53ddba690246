/*
 * Runs the settings dialog with its models, storage and general pages. It owns a resource model of
 * its own, made when the dialog is built, and shares the notebook model with the rest of the
 * application. Changes in either arrive at showState, which redraws all that depends on them,
 * while requests from the pages go to the model they concern. The first showing starts storage
 * measurement and polling; done stops the polling and refuses to close while work is running.
 */
#include "notebookswidgets/NotebookSettingsView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "RowLists.h"
#include "SettingsText.h"
#include "notebookcore/NotebookEngineModel.h"
#include "notebooks/NotebookModel.h"
#include "notebookswidgets/GeneralTab.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/ModelsTab.h"
#include "notebookswidgets/PlainText.h"
#include "notebookswidgets/SegmentedPicker.h"
#include "notebookswidgets/StorageTab.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

namespace engines = notebookcore::NotebookEngineModel;

void openInFileManager(const std::filesystem::path& folder) {
  // fromLocalFile treats the whole path as a file name, so characters such as # or ? are not read
  // as parts of a URL.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

// The notebook model is held by reference and must outlive the dialog. The appearance and
// statistics pointers are dereferenced here, so they must not be null, and services.resources must
// be callable.
NotebookSettingsView::NotebookSettingsView(NotebookModel& model, const SettingsServices& services, QWidget* parent)
    : QDialog(parent),
      model_(model),
      openFolder_(services.openFolder),
      resources_(std::make_unique<NotebookResourceModel>(services.resources())),
      done_(new QPushButton(tr("Done"), this)),
      picker_(new SegmentedPicker(tr("Settings section"), {kModels, kStorage, kGeneral}, this)),
      models_(new ModelsTab),
      storage_(new StorageTab),
      general_(new GeneralTab(*services.appearance, *services.statistics)),
      busyRow_(new QWidget(this)),
      message_(selectableLabel(QString(), this)) {
  setWindowTitle(tr("Settings"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(660, 600);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(18);

  auto* header = new QHBoxLayout;
  QLabel* title = plainLabel(tr("Settings"), this);
  title->setFont(sheetTitleFont());
  header->addWidget(title);
  header->addStretch(1);
  done_->setAutoDefault(false);
  ui::withoutFocusEffect(done_);
  header->addWidget(done_);
  column->addLayout(header);
  column->addWidget(picker_);

  // Only the selected page is shown, so the scrolling height is its own.
  auto* pages = new QWidget;
  auto* stack = new QVBoxLayout(pages);
  stack->setContentsMargins(0, 8, 0, 8);
  for (QWidget* page : {static_cast<QWidget*>(models_), static_cast<QWidget*>(storage_),
                        static_cast<QWidget*>(general_)}) {
    // The pages were created without a parent; adding them to this layout makes them children of
    // the scrolled widget, which then owns them.
    stack->addWidget(page);
  }
  // The stretch takes up spare height, so a short page stays at the top.
  stack->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scrollVertically(scroll, pages);
  column->addWidget(scroll, 1);

  auto* busy = new QHBoxLayout(busyRow_);
  busy->setContentsMargins(0, 0, 0, 0);
  busy->addWidget(spinner(busyRow_));
  QLabel* updating = plainLabel(tr("Updating local model…"), busyRow_);
  updating->setFont(ui::fontFor(ui::TextStyle::callout));
  busy->addWidget(updating, 1);
  column->addWidget(busyRow_);
  message_->setFont(ui::fontFor(ui::TextStyle::callout));
  ui::applySecondaryStyle(message_);
  column->addWidget(message_);

  bind();
  setTab(kModels);
  // Signals report later changes only, so the first state has to be drawn by hand.
  showState();
}

NotebookSettingsView::~NotebookSettingsView() = default;

void NotebookSettingsView::bind() {
  NotebookResourceModel* resources = resources_.get();
  // The loop works because these signals all have the same pointer type. A signal with other
  // parameters would need a connect call of its own.
  for (auto change : {&NotebookResourceModel::inventoryChanged, &NotebookResourceModel::onlineChanged,
                      &NotebookResourceModel::importableChanged, &NotebookResourceModel::busyChanged,
                      &NotebookResourceModel::messageChanged, &NotebookResourceModel::downloadsChanged,
                      &NotebookResourceModel::storageChanged, &NotebookResourceModel::storageErrorChanged}) {
    connect(resources, change, this, &NotebookSettingsView::showState);
  }
  connect(&model_, &NotebookModel::engineIDChanged, this, &NotebookSettingsView::showState);
  connect(&model_, &NotebookModel::busyChanged, this, &NotebookSettingsView::showState);

  // accept ends in done below, as does reject for Escape, so each of these ways out passes the
  // busy check there.
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  connect(picker_, &SegmentedPicker::chosen, this, &NotebookSettingsView::setTab);
  connect(models_, &ModelsTab::sourceSearchRequested, this, &NotebookSettingsView::useWithoutModel);
  // Choosing a model only sets the engine; loading it into memory is a separate action of the row.
  connect(models_, &ModelsTab::useRequested, this,
          [this](const std::string& id) { model_.setEngineID(QString::fromStdString(id)); });
  connect(models_, &ModelsTab::actionRequested, resources, &NotebookResourceModel::perform);
  // refresh is overloaded, so the version without arguments must be named.
  connect(models_, &ModelsTab::refreshRequested, resources, qOverload<>(&NotebookResourceModel::refresh));
  // The root is read at the time of the click, not when the connection is made.
  connect(storage_, &StorageTab::refreshRequested, this, [this] { resources_->refreshStorage(model_.root()); });
  connect(storage_, &StorageTab::showFilesRequested, this, [this] { openFolder_(model_.root()); });
}

void NotebookSettingsView::setTab(const QString& tab) {
  // The name is compared with the first two tabs only, so any other value shows the general page
  // and exactly one page is visible.
  tab_ = tab;
  picker_->setCurrent(tab);
  models_->setVisible(tab == QLatin1String(kModels));
  storage_->setVisible(tab == QLatin1String(kStorage));
  general_->setVisible(tab != QLatin1String(kModels) && tab != QLatin1String(kStorage));
}

void NotebookSettingsView::showState() {
  const NotebookResourceModel& resources = *resources_;
  // Disabled on the same condition under which done refuses to close, so the button does not
  // appear to do nothing.
  done_->setEnabled(!resources.busy());
  models_->showModels(resources, model_.engineID(), model_.busy());
  storage_->showReport(resources.storage(), resources.storageError());
  busyRow_->setVisible(resources.busy());
  message_->setVisible(!resources.message().isEmpty());
  message_->setText(resources.message());
}

// Switches to source search first and then asks for a loaded model to be released. If none has an
// instance, only the engine changes.
void NotebookSettingsView::useWithoutModel() {
  model_.setEngineID(QString::fromUtf8(engines::sourceSearch.data(), engines::sourceSearch.size()));
  for (const notebookcore::RuntimeModel& loaded : resources_->inventory()) {
    if (loaded.instances.empty()) continue;
    resources_->perform(loaded.id, QStringLiteral("unload"));
    // Stops after the first loaded model. Leaving at once also avoids walking on through an
    // inventory that perform may have changed.
    break;
  }
}

void NotebookSettingsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events can come more than once, for example after the window was minimised, but measuring
  // and polling must start only once.
  if (started_) return;
  started_ = true;
  resources_->refreshStorage(model_.root());
  resources_->poll();
}

// While resources are busy the call returns without closing, and polling goes on so that the end
// of the work can still be seen.
void NotebookSettingsView::done(int result) {
  if (resources_->busy()) return;
  resources_->stopPolling();
  QDialog::done(result);
}

}  // namespace tovrin::notebooks
