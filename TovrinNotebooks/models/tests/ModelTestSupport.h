// Shared pieces of the view-model tests: the Qt application object, waiting
// for posted changes by running the event loop, a speaker that makes no
// sound, a gate that holds a worker thread where a test wants it, and a
// fixture that builds a model over a temporary data folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <QCoreApplication>

#include "TemporaryFolder.h"
#include "support/ScriptedRuntime.h"
#include "support/TestModelFolder.h"
#include "notebookcore/EmbeddedMLX.h"
#include "notebookcore/LocalNotebookEngine.h"
#include "notebookcore/ModelCatalog.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/NotebookModel.h"
#include "notebooks/Speaker.h"
#include "settings/UserDefaults.h"

namespace tovrin::notebooks::testing {

// The process's one QCoreApplication, made on first use.
inline QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "TovrinNotebooksModelsTests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until `done` holds or `limit` passes; true when it held.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  application();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

class SilentSpeaker final : public Speaker {
 public:
  struct Utterance {
    QString text;
    Voice voice;
  };

  std::vector<Voice> voices() override { return installed; }
  void speak(const QString& text, const Voice& voice) override { spoken.push_back({text, voice}); }
  void stop() override { ++stops; }

  std::vector<Voice> installed;
  std::vector<Utterance> spoken;
  int stops = 0;
};

// Holds the threads that reach wait() until open() is called.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// A real store with hooks that run first in some of its operations, on the
// calling thread. Set them before the work that should meet them starts.
class HookedStore : public notebookcore::NotebookStore {
 public:
  using NotebookStore::NotebookStore;

  std::function<void()> beforeNotebooks;
  std::function<void(const foundation::Uuid&)> beforeSources;
  std::function<void(const foundation::Uuid&, std::string_view title)> beforeAddSource;

  std::vector<notebookcore::Notebook> notebooks() override {
    if (beforeNotebooks) beforeNotebooks();
    return NotebookStore::notebooks();
  }
  std::vector<notebookcore::NotebookSource> sources(const foundation::Uuid& notebookID) override {
    if (beforeSources) beforeSources(notebookID);
    return NotebookStore::sources(notebookID);
  }
  notebookcore::NotebookSource addSource(const foundation::Uuid& notebookID, std::string_view title,
                                         std::string_view text, std::string_view locator) override {
    if (beforeAddSource) beforeAddSource(notebookID, title);
    return NotebookStore::addSource(notebookID, title, text, locator);
  }
};

class ModelFixture : public ::testing::Test {
 protected:
  ModelFixture() { application(); }

  std::filesystem::path root() const { return folder_ / "TovrinNotebooks"; }

  NotebookModel::Services services() {
    NotebookModel::Services services;
    services.root = root();
    services.defaults = defaults_;
    services.speaker = speaker_;
    services.engine = engine_;
    services.recordQuery = [this] { ++queries_; };
    return services;
  }

  std::filesystem::path modelFolder(std::string_view id) const {
    return folder_ / "Models" / notebookcore::ModelCatalog::find(id).folderName();
  }
  // A catalog model's folder that the library accepts and the scripted
  // runtime "runs".
  void installModel(std::string_view id) { notebookcore::testing::writeRunnableModel(modelFolder(id), id); }

  // A model whose start-up reload and model refresh have arrived.
  std::unique_ptr<NotebookModel> startedModel(NotebookModel::Services services) {
    auto model = std::make_unique<NotebookModel>(std::move(services));
    EXPECT_TRUE(spinUntil([&] { return model->connection() != "Not checked"; }));
    return model;
  }
  std::unique_ptr<NotebookModel> startedModel() { return startedModel(services()); }

  // A started model over a HookedStore, which `store` receives.
  std::unique_ptr<NotebookModel> startedModel(std::shared_ptr<HookedStore>& store) {
    auto services = this->services();
    services.openStore = [&store](const std::filesystem::path& path) {
      store = std::make_shared<HookedStore>(path);
      return store;
    };
    return startedModel(std::move(services));
  }

  // Waits until the running operation has finished.
  static void finish(NotebookModel& model) { ASSERT_TRUE(spinUntil([&] { return !model.busy(); })); }

  tovrin::testing::TemporaryFolder folder_;
  std::shared_ptr<settings::UserDefaults> defaults_ =
      std::make_shared<settings::UserDefaults>(folder_ / "defaults.json");
  std::shared_ptr<SilentSpeaker> speaker_ = std::make_shared<SilentSpeaker>();
  // The real answer engine and model library over a scripted runtime.
  notebookcore::testing::ScriptedRuntime runtime_;
  notebookcore::EmbeddedMLX mlx_{runtime_};
  std::shared_ptr<notebookcore::LocalNotebookEngine> engine_ = std::make_shared<notebookcore::LocalNotebookEngine>(
      std::make_shared<notebookcore::ModelLibrary>(folder_ / "Models"), mlx_);
  std::atomic<int> queries_ = 0;
};

}  // namespace tovrin::notebooks::testing
