/*
 * Reads the store and the engine on whichever thread calls it and hands the results to the model
 * as queued changes on the model's thread. A reload posts the notebook list, settles a selection
 * if there is none, then loads that notebook's lists; the posting order lets the selection arrive
 * before the lists that depend on it. One mutex guards the selection and the model pointer, which
 * is cleared on detach so that later posts do nothing. Failed reads of the store become an error
 * message and leave the shown lists alone.
 */
#include "ModelCore.h"

#include <exception>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include "notebookcore/LocalNotebookEngine.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/NotebookModel.h"

namespace tovrin::notebooks {

using notebookcore::Notebook;

namespace {

QString describe(const std::exception& error) { return QString::fromStdString(error.what()); }

}  // namespace

ModelCore::ModelCore(NotebookModel& model, std::filesystem::path root,
                     std::shared_ptr<notebookcore::NotebookStore> store,
                     std::shared_ptr<notebookcore::LocalNotebookEngine> engine)
    : root(std::move(root)), store(std::move(store)), engine(std::move(engine)), model_(&model) {}

void ModelCore::post(std::function<void(NotebookModel&)> change) {
  // Held until the call is queued, so detach() cannot return while a post is still using the
  // pointer.
  std::lock_guard lock(mutex_);
  if (model_ == nullptr) return;
  // Queued calls to a QObject run in posting order on its thread, and are
  // discarded if it is deleted first.
  QMetaObject::invokeMethod(
      model_, [model = model_, change = std::move(change)] { change(*model); }, Qt::QueuedConnection);
}

void ModelCore::detach() {
  std::lock_guard lock(mutex_);
  model_ = nullptr;
}

std::optional<foundation::Uuid> ModelCore::selection() const {
  std::lock_guard lock(mutex_);
  return selection_;
}

void ModelCore::setSelection(const std::optional<foundation::Uuid>& id) {
  std::lock_guard lock(mutex_);
  selection_ = id;
}

void ModelCore::reload() {
  if (!store) return;
  std::vector<Notebook> notebooks;
  try {
    notebooks = store->notebooks();
  } catch (const std::exception& error) {
    post([message = describe(error)](NotebookModel& model) { model.setError(message); });
    return;
  }
  std::optional<foundation::Uuid> first;
  if (!notebooks.empty()) first = notebooks.front().id;
  {
    // Test and set share one lock, so a selection made on another thread in the meantime is kept.
    std::lock_guard lock(mutex_);
    if (!selection_) selection_ = first;
  }
  post([notebooks = std::move(notebooks), first](NotebookModel& model) {
    model.setNotebooks(notebooks);
    // Asked again here, because the model may have gained a selection since the read; that one
    // wins over the first notebook.
    if (!model.selected()) model.setSelected(first);
  });
  loadSelection();
}

void ModelCore::loadSelection() {
  const std::optional<foundation::Uuid> id = selection();
  if (!store || !id) {
    // Empty lists belong to "no notebook", so they too wait for the selection.
    post([id, hasStore = store != nullptr](NotebookModel& model) {
      // Without a store the lists are cleared whatever is selected; with one, clearing waits until
      // the model too has no selection.
      if (!hasStore || model.selected() == id) model.setLists({}, {}, {});
    });
    return;
  }
  std::vector<notebookcore::NotebookSource> sources;
  std::vector<notebookcore::NotebookMessage> messages;
  std::vector<notebookcore::NotebookNote> notes;
  try {
    // All three are read before anything is posted, so a failure in the last one does not leave a
    // mixed set on screen.
    sources = store->sources(*id);
    messages = store->messages(*id);
    notes = store->notes(*id);
  } catch (const std::exception& error) {
    post([message = describe(error)](NotebookModel& model) { model.setError(message); });
    return;
  }
  post([id, sources = std::move(sources), messages = std::move(messages),
        notes = std::move(notes)](NotebookModel& model) mutable {
    // A load for a notebook that is no longer selected is dropped; the load
    // started for the newer selection fills the lists.
    if (model.selected() == id) model.setLists(std::move(sources), std::move(messages), std::move(notes));
  });
}

void ModelCore::refreshModels() {
  QStringList installed;
  try {
    for (const std::string& id : engine->installedModels()) installed << QString::fromStdString(id);
  } catch (const std::exception&) {
    // The error line is left alone: the status line points to Settings.
    post([](NotebookModel& model) { model.setConnection("Check the local model library in Settings"); });
    return;
  }
  post([installed](NotebookModel& model) {
    model.setModels(installed);
    model.setConnection(installed.isEmpty() ? "Source search ready · No model required"
                                            : "Embedded MLX ready on this computer");
  });
}

}  // namespace tovrin::notebooks
