// A real answer engine with hooks that run first in the calls the settings
// sheet makes to follow the model library, on the calling thread, so a test
// can hold them (with a Gate) or make them fail (by throwing). A hook may be
// set or cleared while other threads call the engine.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "notebookcore/LocalNotebookEngine.h"

namespace tovrin::notebooks::testing {

template <class... Args>
class EngineHook {
 public:
  EngineHook& operator=(std::function<void(Args...)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
    return *this;
  }
  // Runs the hook set now, outside the lock, so it may wait.
  void operator()(const Args&... args) const {
    std::function<void(Args...)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(args...);
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(Args...)> hook_;
};

class HookedEngine : public notebookcore::LocalNotebookEngine {
 public:
  using LocalNotebookEngine::LocalNotebookEngine;

  EngineHook<> beforeRuntimeModels;
  EngineHook<std::string> beforeImportable;
  EngineHook<std::string> beforeDownloadStatus;
  EngineHook<std::string> beforeStartDownload;

  std::vector<notebookcore::RuntimeModel> runtimeModels() const override {
    beforeRuntimeModels();
    return LocalNotebookEngine::runtimeModels();
  }
  bool importableModels(const std::string& id) const override {
    beforeImportable(id);
    return LocalNotebookEngine::importableModels(id);
  }
  notebookcore::ModelDownload downloadStatus(const std::string& jobID) override {
    beforeDownloadStatus(jobID);
    return LocalNotebookEngine::downloadStatus(jobID);
  }
  notebookcore::ModelDownload startDownload(const std::string& id) override {
    beforeStartDownload(id);
    return LocalNotebookEngine::startDownload(id);
  }
};

}  // namespace tovrin::notebooks::testing
