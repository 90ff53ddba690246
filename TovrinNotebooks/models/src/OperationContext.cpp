/*
 * Gives an operation its view of a shared ModelCore together with the stop token it can check.
 * Store, engine, root and reloads are reached through the core, which the context keeps alive by
 * shared ownership. Changes to the NotebookModel are not made here but handed to the core as
 * functions.
 */
#include "notebooks/OperationContext.h"

#include <utility>

#include "ModelCore.h"
#include "foundation/Cancellation.h"
#include "notebooks/NotebookModel.h"

namespace tovrin::notebooks {

OperationContext::OperationContext(std::shared_ptr<ModelCore> core, std::stop_token stop)
    : core_(std::move(core)), stop_(std::move(stop)) {}

void OperationContext::checkCancelled() const { tovrin::checkCancelled(stop_); }

const std::filesystem::path& OperationContext::root() const { return core_->root; }

notebookcore::NotebookStore& OperationContext::store() const { return *core_->store; }

notebookcore::LocalNotebookEngine& OperationContext::engine() const { return *core_->engine; }

// The text is captured by copy, so the change does not depend on the caller's string.
void OperationContext::setStatus(const QString& status) const {
  post([status](NotebookModel& model) { model.setStatus(status); });
}

void OperationContext::post(std::function<void(NotebookModel&)> change) const { core_->post(std::move(change)); }

// The core's own selection is set before the matching model change is posted.
void OperationContext::select(const foundation::Uuid& notebook) const {
  core_->setSelection(notebook);
  post([notebook](NotebookModel& model) { model.setSelected(notebook); });
}

void OperationContext::reload() const { core_->reload(); }

void OperationContext::loadSelection() const { core_->loadSelection(); }

}  // namespace tovrin::notebooks
