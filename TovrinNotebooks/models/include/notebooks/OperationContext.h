// What a running operation of NotebookModel::run sees of its model, on the
// operation lane. Changes go to the main thread in the order they are made;
// reloads run on the lane itself, so an operation's last reload has posted
// its lists before the runner clears `busy`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include <QString>

#include "foundation/Uuid.h"

namespace tovrin::notebookcore {
class LocalNotebookEngine;
class NotebookStore;
}  // namespace tovrin::notebookcore

namespace tovrin::notebooks {

class ModelCore;
class NotebookModel;

class OperationContext {
 public:
  OperationContext(std::shared_ptr<ModelCore> core, std::stop_token stop);

  std::stop_token stopToken() const { return stop_; }
  // Throws tovrin::Cancelled once the operation was asked to stop.
  void checkCancelled() const;

  // The model's data folder and services. The store is present: operations
  // that use it start only with one.
  const std::filesystem::path& root() const;
  notebookcore::NotebookStore& store() const;
  notebookcore::LocalNotebookEngine& engine() const;

  // The status line, from now on.
  void setStatus(const QString& status) const;
  // Runs `change` on the main thread after every change posted before it.
  void post(std::function<void(NotebookModel&)> change) const;
  // Makes `notebook` the selected one; a reload or load that follows on this
  // lane already loads it.
  void select(const foundation::Uuid& notebook) const;

  // NotebookModel::reload and loadSelection, run here and waited for.
  void reload() const;
  void loadSelection() const;

 private:
  std::shared_ptr<ModelCore> core_;
  std::stop_token stop_;
};

}  // namespace tovrin::notebooks
