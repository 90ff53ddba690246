// The state of the settings sheet's model and storage pages: the installed
// models with their live memory use, which catalog models can be imported
// from the other local model application's folder, the downloads it started
// or follows (also across launches, through the setting
// "notebookEmbeddedDownloadJobs"), the storage report of the notebook
// library, and one message line. It runs one model action at a time
// (download, import, pause, load, unload) and turns memory estimates into
// the texts and the suggestion the sheet shows.
//
// Threads. The object is a QObject of the main thread, and so are every
// property, operation and signal. Engine calls run off it on worker threads
// and their results are posted back, so the main thread never waits:
//   - actions run on the action lane, one at a time (`busy` is tested and set
//     on the main thread first);
//   - refreshes run on the refresh lane, one after another, beside actions;
//   - storage measurements run on a lane of their own.
// A refresh follows the saved jobs as they were when it started, in catalog
// order. When its results arrive it forgets a finished job only while the
// job id it read is still the saved one, and writes back the map as it is
// then, so a download recorded meanwhile is never lost.
//
// Every property has a NOTIFY signal, emitted when its value changes;
// `jobs` changes are announced with downloadsChanged().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "notebookcore/ModelDownload.h"
#include "notebookcore/ModelMemoryEstimate.h"
#include "notebookcore/RuntimeModel.h"
#include "notebookcore/StorageUsage.h"

namespace tovrin::settings {
class UserDefaults;
}
namespace tovrin::notebookcore {
class LocalNotebookEngine;
}

namespace tovrin::notebooks {

class WorkerLane;

class NotebookResourceModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::optional<tovrin::notebookcore::StorageUsage> storage READ storage NOTIFY storageChanged)
  Q_PROPERTY(QString storageError READ storageError NOTIFY storageErrorChanged)
  Q_PROPERTY(std::vector<tovrin::notebookcore::RuntimeModel> inventory READ inventory NOTIFY inventoryChanged)
  Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
  Q_PROPERTY(std::set<std::string> importable READ importable NOTIFY importableChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)

 public:
  using Inventory = std::vector<notebookcore::RuntimeModel>;

  // The setting that keeps the followed jobs: model id -> job id, both text.
  static constexpr const char* kJobsSetting = "notebookEmbeddedDownloadJobs";
  static constexpr const char* kStatusUnavailable =
      "Download status unavailable. Refresh to retry. Completed files stay on this computer.";
  static constexpr const char* kStorageUnavailable = "Storage could not be measured. Try Refresh again.";

  struct Services {
    // Holds kJobsSetting.
    std::shared_ptr<settings::UserDefaults> defaults;
    // The sheet's own answer engine, over the shared library and runtime.
    std::shared_ptr<notebookcore::LocalNotebookEngine> engine;
    // The computer's physical memory in bytes; 0 when unknown.
    std::uint64_t totalRAM = 0;
    // The pause between the end of one poll refresh and the next.
    std::chrono::milliseconds pollInterval{5000};
  };

  // The sheet's services in the running application: `defaults`, a new
  // engine over the library and runtime of `engine`, and the physical
  // memory the system reports.
  static Services standardServices(std::shared_ptr<settings::UserDefaults> defaults,
                                   const notebookcore::LocalNotebookEngine& engine);

  // Reads the saved jobs: a map holding any value that is not text is
  // ignored as a whole.
  explicit NotebookResourceModel(Services services, QObject* parent = nullptr);
  // Stops polling and running work; nothing posted afterwards arrives.
  ~NotebookResourceModel() override;

  NotebookResourceModel(const NotebookResourceModel&) = delete;
  NotebookResourceModel& operator=(const NotebookResourceModel&) = delete;

  // Published properties -----------------------------------------------------
  const std::optional<notebookcore::StorageUsage>& storage() const { return storage_; }
  // Empty when the last measurement succeeded (or none ended yet).
  const QString& storageError() const { return storageError_; }
  const std::vector<notebookcore::RuntimeModel>& inventory() const { return inventory_; }
  bool online() const { return online_; }
  const std::set<std::string>& importable() const { return importable_; }
  bool busy() const { return busy_; }
  // The message line; empty hides it.
  const QString& message() const { return message_; }
  const std::map<std::string, notebookcore::ModelDownload>& downloads() const { return downloads_; }

  // Plain fields -------------------------------------------------------------
  std::uint64_t totalRAM() const { return totalRAM_; }
  const std::map<std::string, std::string>& jobs() const { return jobs_; }

  // Memory texts --------------------------------------------------------------
  // The size used for a model that is not installed.
  static std::uint64_t plannedDiskBytes(const std::string& id);
  // The element of `inventory` with this id, or null.
  static const notebookcore::RuntimeModel* find(const Inventory& inventory, const std::string& id);
  // From the model's folder size (or its planned size) and the largest
  // context of its loaded instances (or 8192).
  static notebookcore::ModelMemoryEstimate estimate(const Inventory& inventory, const std::string& id);
  // The first catalog model whose upper estimate fits in half of `totalRAM`;
  // none when none fits or the memory size is unknown (0).
  static std::optional<std::string> suggestedModel(const Inventory& inventory, std::uint64_t totalRAM);
  // The live allocation of the loaded model ("MLX allocated: 3.2 GB · 20.0%
  // of RAM"), else the estimate's range ("6.6 GB–10.4 GB · up to 65% of RAM
  // (estimated)"). Without a memory size the share of it is left out.
  static QString memoryText(const Inventory& inventory, std::uint64_t totalRAM, const std::string& id);

  // The same for this model's inventory and memory.
  const notebookcore::RuntimeModel* runtimeModel(const std::string& id) const { return find(inventory_, id); }
  notebookcore::ModelMemoryEstimate estimate(const std::string& id) const { return estimate(inventory_, id); }
  std::optional<std::string> suggestedModel() const { return suggestedModel(inventory_, totalRAM_); }
  QString memoryText(const std::string& id) const { return memoryText(inventory_, totalRAM_, id); }

 public slots:
  // Reloads the inventory, `online` and `importable`, and follows every
  // saved job; emits refreshed() when its results have been applied.
  void refresh();
  // Refreshes now and then again `pollInterval` after each refresh ends,
  // until stopPolling().
  void poll();
  void stopPolling();
  // Measures the storage of the library at `root` with a store handle of
  // its own.
  void refreshStorage(const std::filesystem::path& root);
  // Runs "download", "import", "pause", "load" or "unload" for a model;
  // ignored while busy or offline. Returns at once.
  void perform(const std::string& id, const QString& action);

 signals:
  void storageChanged();
  void storageErrorChanged();
  void inventoryChanged();
  void onlineChanged();
  void importableChanged();
  void busyChanged();
  void messageChanged();
  void downloadsChanged();
  // A refresh's results have been applied (also when it went offline).
  void refreshed();

 private:
  struct Shared;
  struct RefreshResult;

  void refresh(std::stop_token stop, std::function<void()> then);
  void apply(const RefreshResult& result, bool cancelled);
  void runAction(const std::string& id, const QString& action);
  void recordDownload(const std::string& id, const notebookcore::ModelDownload& download);
  void pollOnce();
  void saveJobs();
  void setStorage(std::optional<notebookcore::StorageUsage> storage, QString error);
  void setInventory(std::vector<notebookcore::RuntimeModel> inventory);
  void setOnline(bool online);
  void setImportable(std::set<std::string> importable);
  void setBusy(bool busy);
  void setMessage(const QString& message);

  std::optional<notebookcore::StorageUsage> storage_;
  QString storageError_;
  std::vector<notebookcore::RuntimeModel> inventory_;
  bool online_ = true;
  std::set<std::string> importable_;
  bool busy_ = false;
  QString message_;
  std::map<std::string, notebookcore::ModelDownload> downloads_;

  const std::uint64_t totalRAM_;
  const std::chrono::milliseconds pollInterval_;
  const std::shared_ptr<settings::UserDefaults> defaults_;
  std::map<std::string, std::string> jobs_;

  std::shared_ptr<Shared> shared_;
  std::stop_source stop_;                      // running work, at destruction
  std::optional<std::stop_source> polling_;    // the poll loop while it runs
  std::unique_ptr<WorkerLane> actionLane_;
  std::unique_ptr<WorkerLane> refreshLane_;
  std::unique_ptr<WorkerLane> storageLane_;
};

}  // namespace tovrin::notebooks
