// Shared pieces of the view-model tests: the Qt application object, a
// speaker that makes no sound, and fixtures that build a model over a
// temporary data folder. Waiting for posted changes, the gate and the
// hooked store come from the support shared with the window's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <QCoreApplication>

#include "EventLoop.h"
#include "Gate.h"
#include "HookedStore.h"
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

// A started model over a HookedStore, with one notebook titled `title` that
// the model created and selected.
class NotebookFixture : public ModelFixture {
 protected:
  explicit NotebookFixture(QString title) : title_(std::move(title)) {}

  void SetUp() override {
    model_ = startedModel(store_);
    ASSERT_TRUE(model_->createNotebook(title_));
    finish(*model_);
    notebook_ = *model_->selected();
  }

  std::shared_ptr<HookedStore> store_;
  std::unique_ptr<NotebookModel> model_;
  foundation::Uuid notebook_;

 private:
  QString title_;
};

}  // namespace tovrin::notebooks::testing
