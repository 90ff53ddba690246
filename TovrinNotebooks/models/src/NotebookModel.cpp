// Construction, properties, the reloads and the operation runner.
#include "notebooks/NotebookModel.h"

#include <exception>
#include <utility>

#include "ModelCore.h"
#include "WorkerLane.h"
#include "foundation/Cancellation.h"
#include "foundation/Unicode.h"
#include "notebookcore/NotebookEngineModel.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/EngineSetting.h"
#include "notebooks/OperationContext.h"
#include "notebooks/Speaker.h"
#include "settings/UserDefaults.h"

namespace tovrin::notebooks {

using notebookcore::NotebookStore;

namespace {

std::shared_ptr<NotebookStore> openStore(const NotebookModel::Services& services) {
  if (services.openStore) return services.openStore(services.root);
  return std::make_shared<NotebookStore>(services.root);
}

}  // namespace

NotebookModel::NotebookModel(Services services, QObject* parent)
    : QObject(parent),
      defaults_(std::move(services.defaults)),
      speaker_(std::move(services.speaker)),
      recordQuery_(std::move(services.recordQuery)),
      extraction_(std::move(services.extraction)),
      quitWait_(services.quitWait),
      operationLane_(std::make_unique<WorkerLane>()),
      loadLane_(std::make_unique<WorkerLane>()) {
  const EngineSetting setting = resolveEngineSetting(defaults_->stringValue(kEngineSetting));
  engineID_ = QString::fromStdString(setting.engineID);
  // A saved id that is not known is replaced in the settings too, so the next start finds a valid
  // one.
  if (setting.writeBack) persistEngineID();

  std::shared_ptr<NotebookStore> store;
  try {
    store = openStore(services);
  } catch (const std::exception& failure) {
    // The model still starts, with a null store. Operations that need one test hasStore() and
    // refuse.
    error_ = QString::fromStdString(failure.what());
  }
  // Comes after openStore(), which still needs the root that is moved away here.
  core_ = std::make_shared<ModelCore>(*this, std::move(services.root), std::move(store), std::move(services.engine));
  shownCanGenerate_ = canGenerate();

  // Both loads report through queued calls, so none of their changes is applied before the
  // constructor has returned.
  loadLane_->post([core = core_] {
    core->reload();
    core->refreshModels();
  });
}

NotebookModel::~NotebookModel() { shutDown(); }

// Runs once, whether called directly or by the destructor. The running operation is asked to stop
// before its lane is closed, so the wait has a chance to see it end.
void NotebookModel::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (task_) task_->request_stop();
  speaker_->stop();
  // One deadline covers both lanes. With a wait of 5 seconds, an operation lane that takes 3
  // leaves 2 for the load lane, and one that takes all 5 leaves 0.
  const auto deadline = std::chrono::steady_clock::now() + quitWait_;
  for (WorkerLane* lane : {operationLane_.get(), loadLane_.get()}) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    lane->close(std::max(left, std::chrono::milliseconds(0)));
  }
  // Work that overran the wait keeps the core alive through its shared_ptr, and what it posts from
  // here on is dropped.
  core_->detach();
}

// Properties ----------------------------------------------------------------

std::optional<notebookcore::Notebook> NotebookModel::selectedNotebook() const {
  // Returns a copy, or nothing when the selected id is not in the list, as can happen until a
  // reload brings the list up to date.
  if (!selected_) return std::nullopt;
  for (const notebookcore::Notebook& notebook : notebooks_) {
    if (notebook.id == *selected_) return notebook;
  }
  return std::nullopt;
}

bool NotebookModel::canGenerate() const {
  return engineID_ != QString::fromUtf8(notebookcore::NotebookEngineModel::sourceSearch) &&
         models_.contains(engineID_);
}

// Announces the two properties derived from others, and must be called by each setter that changes
// one of their inputs. The shown value is stored before the signal, so a slot that causes another
// call here does not announce the same change twice.
void NotebookModel::notifyComputed() {
  std::optional<notebookcore::Notebook> notebook = selectedNotebook();
  if (notebook != shownSelectedNotebook_) {
    shownSelectedNotebook_ = std::move(notebook);
    emit selectedNotebookChanged();
  }
  const bool generate = canGenerate();
  if (generate != shownCanGenerate_) {
    shownCanGenerate_ = generate;
    emit canGenerateChanged();
  }
}

void NotebookModel::setSelected(const std::optional<foundation::Uuid>& id) {
  // Set even when the model's own value is unchanged, because an operation may have moved the
  // core's selection ahead of it.
  core_->setSelection(id);
  if (selected_ == id) return;
  selected_ = id;
  emit selectedChanged();
  notifyComputed();
}

void NotebookModel::setQuestion(const QString& question) {
  if (question_ == question) return;
  question_ = question;
  emit questionChanged();
}

void NotebookModel::setTab(const QString& tab) {
  if (tab_ == tab) return;
  tab_ = tab;
  emit tabChanged();
}

void NotebookModel::setError(const QString& error) {
  if (error_ == error) return;
  error_ = error;
  emit errorChanged();
}

void NotebookModel::setInspecting(const std::optional<notebookcore::EvidenceChunk>& passage) {
  if (inspecting_ == passage) return;
  inspecting_ = passage;
  emit inspectingChanged();
}

void NotebookModel::setEngineID(const QString& id) {
  const bool changed = engineID_ != id;
  engineID_ = id;
  // Written even when the id is the same as before; the signals below are for a real change.
  persistEngineID();
  if (!changed) return;
  emit engineIDChanged();
  notifyComputed();
}

void NotebookModel::persistEngineID() { defaults_->setString(kEngineSetting, engineID_.toStdString()); }

void NotebookModel::setNotebooks(std::vector<notebookcore::Notebook> notebooks) {
  if (notebooks_ == notebooks) return;
  notebooks_ = std::move(notebooks);
  emit notebooksChanged();
  notifyComputed();
}

void NotebookModel::setLists(std::vector<notebookcore::NotebookSource> sources,
                             std::vector<notebookcore::NotebookMessage> messages,
                             std::vector<notebookcore::NotebookNote> notes) {
  // All three are assigned before any is announced, so no view sees the
  // lists of two notebooks at once.
  const bool sourcesDiffer = sources_ != sources;
  const bool messagesDiffer = messages_ != messages;
  const bool notesDiffer = notes_ != notes;
  sources_ = std::move(sources);
  messages_ = std::move(messages);
  notes_ = std::move(notes);
  if (sourcesDiffer) emit sourcesChanged();
  if (messagesDiffer) emit messagesChanged();
  if (notesDiffer) emit notesChanged();
}

void NotebookModel::setStatus(const QString& status) {
  if (status_ == status) return;
  status_ = status;
  emit statusChanged();
}

void NotebookModel::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

void NotebookModel::setConnection(const QString& connection) {
  if (connection_ == connection) return;
  connection_ = connection;
  emit connectionChanged();
}

void NotebookModel::setModels(const QStringList& models) {
  if (models_ == models) return;
  models_ = models;
  emit modelsChanged();
  notifyComputed();
}

const std::filesystem::path& NotebookModel::root() const { return core_->root; }

// Fixed for the life of the model, since the core's store pointer is const: a store that failed to
// open is not tried again.
bool NotebookModel::hasStore() const { return core_->store != nullptr; }

// Reloads --------------------------------------------------------------------

void NotebookModel::reload() {
  // The work captures the core, not the model, so it can finish after the model is gone.
  loadLane_->post([core = core_] { core->reload(); });
}

void NotebookModel::loadSelection() {
  loadLane_->post([core = core_] { core->loadSelection(); });
}

void NotebookModel::refreshModels() {
  loadLane_->post([core = core_] { core->refreshModels(); });
}

// The runner -----------------------------------------------------------------

bool NotebookModel::run(const QString& status, Operation operation) {
  // A refused operation is not queued for later; the caller gets false and nothing changes.
  if (busy_ || shutDown_) return false;
  startOperation(status, std::move(operation));
  return true;
}

void NotebookModel::startOperation(const QString& status, Operation operation) {
  setBusy(true);
  setStatus(status);
  setError({});
  // A fresh source for each operation, since a stop request cannot be withdrawn and would end the
  // next one too.
  task_ = std::make_shared<std::stop_source>();
  operationLane_->post([core = core_, operation = std::move(operation), stop = task_->get_token()] {
    OperationContext context(core, stop);
    try {
      operation(context);
    } catch (const Cancelled&) {
      // A cancelled operation shows no error, but what it saved before stopping has to appear in
      // the lists.
      core->loadSelection();
    } catch (const std::exception& failure) {
      core->post([message = QString::fromStdString(failure.what())](NotebookModel& model) { model.setError(message); });
      core->loadSelection();
    }
    // Posted last, after any error and lists from the handlers above, so they are in place when
    // busy turns false.
    core->post([](NotebookModel& model) { model.finishOperation(); });
  });
}

void NotebookModel::finishOperation() {
  // The status goes first: a view that reacts to `busy` turning false may
  // start the next operation at once.
  task_.reset();
  setStatus({});
  setBusy(false);
}

void NotebookModel::cancel() {
  // This is a request: busy stays true until the operation ends and finishOperation() runs.
  if (task_) task_->request_stop();
  speaker_->stop();
}

void NotebookModel::stopSpeaking() { speaker_->stop(); }

// Notebook creation -------------------------------------------------------

bool NotebookModel::createNotebook(const QString& title) {
  const std::string trimmed = foundation::trimWhitespaceAndNewlines(title.toStdString());
  if (trimmed.empty() || !hasStore() || busy_) return false;
  return run("Creating notebook…", [trimmed](OperationContext& context) {
    const notebookcore::Notebook notebook = context.store().createNotebook(trimmed);
    // Comes before the reload because ModelCore's reload ends by loading the lists of whatever is
    // selected.
    context.select(notebook.id);
    context.reload();
  });
}

}  // namespace tovrin::notebooks
