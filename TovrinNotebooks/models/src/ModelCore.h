// What a NotebookModel shares with the work it runs off the main thread: the
// data root, the store and the engine, the selection as last set, and the
// road back to the main thread. Safe from any thread; work holds it by
// shared_ptr, so it outlives the model when work overruns the quit wait.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/Uuid.h"

namespace tovrin::notebookcore {
class LocalNotebookEngine;
class NotebookStore;
}  // namespace tovrin::notebookcore

namespace tovrin::notebooks {

class NotebookModel;

class ModelCore {
 public:
  ModelCore(NotebookModel& model, std::filesystem::path root, std::shared_ptr<notebookcore::NotebookStore> store,
            std::shared_ptr<notebookcore::LocalNotebookEngine> engine);

  const std::filesystem::path root;
  const std::shared_ptr<notebookcore::NotebookStore> store;  // null when it failed to open
  const std::shared_ptr<notebookcore::LocalNotebookEngine> engine;

  // Runs `change` on the main thread after everything posted before it, from
  // any thread. Dropped once the model has detached.
  void post(std::function<void(NotebookModel&)> change);
  // Called by the model's shutdown on the main thread: nothing posted later
  // reaches it.
  void detach();

  // The selection as the main thread last set it, or as an operation set it
  // ahead of its posted change. Loads read it to know what to load.
  std::optional<foundation::Uuid> selection() const;
  void setSelection(const std::optional<foundation::Uuid>& id);

  // The reloads of NotebookModel, run on the calling thread with their
  // results posted.
  void reload();
  void loadSelection();
  void refreshModels();

 private:
  mutable std::mutex mutex_;
  NotebookModel* model_;
  std::optional<foundation::Uuid> selection_;
};

}  // namespace tovrin::notebooks
