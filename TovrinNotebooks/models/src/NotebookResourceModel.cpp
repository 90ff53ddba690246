// Construction, properties, refresh, polling, storage and the model actions.
#include "notebooks/NotebookResourceModel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QTimer>

#include "WorkerLane.h"
#include "foundation/Cancellation.h"
#include "notebookcore/LocalNotebookEngine.h"
#include "notebookcore/NotebookEngineModel.h"
#include "notebookcore/NotebookStore.h"
#include "settings/UserDefaults.h"
#include "telemetry/SystemFacts.h"

namespace tovrin::notebooks {

using notebookcore::ModelDownload;
using notebookcore::RuntimeModel;
namespace engines = notebookcore::NotebookEngineModel;

// What work off the main thread shares with the model: the engine, and the
// road back, which closes when the model goes.
struct NotebookResourceModel::Shared {
  explicit Shared(NotebookResourceModel& model, std::shared_ptr<notebookcore::LocalNotebookEngine> engine)
      : engine(std::move(engine)), model_(&model) {}

  const std::shared_ptr<notebookcore::LocalNotebookEngine> engine;

  // Runs `change` on the main thread after everything posted before it;
  // dropped once the model has detached.
  void post(std::function<void(NotebookResourceModel&)> change) {
    // Held while the call is queued, so once detach() has returned no other thread is still using
    // the pointer.
    std::lock_guard lock(mutex_);
    if (model_ == nullptr) return;
    QMetaObject::invokeMethod(
        model_, [model = model_, change = std::move(change)] { change(*model); }, Qt::QueuedConnection);
  }

  void detach() {
    std::lock_guard lock(mutex_);
    model_ = nullptr;
  }

 private:
  std::mutex mutex_;
  NotebookResourceModel* model_;
};

// What one refresh read. An absent inventory or importable set means that
// reading it failed, and nothing after it was read.
struct NotebookResourceModel::RefreshResult {
  struct Job {
    std::string model;
    std::string job;
    std::optional<ModelDownload> status;  // absent: it could not be read
  };
  std::optional<std::vector<RuntimeModel>> inventory;
  std::optional<std::set<std::string>> importable;
  std::vector<Job> jobs;
};

namespace {

// The saved map, or an empty one when it holds anything but texts.
std::map<std::string, std::string> savedJobs(const settings::UserDefaults& defaults,
                                             const char* key) {
  std::map<std::string, std::string> jobs;
  const auto stored = defaults.dictionaryValue(key);
  if (!stored) return jobs;
  for (const auto& [model, job] : stored->items()) {
    // One value that is not text discards the whole map, including entries already read.
    if (!job.is_string()) return {};
    jobs[model] = job.get<std::string>();
  }
  return jobs;
}

// The saved jobs in catalog order, then any other model ids in key order.
std::vector<std::pair<std::string, std::string>> inCatalogOrder(const std::map<std::string, std::string>& jobs) {
  // With a catalog of A then B and saved jobs for A, B and X, the result is A, B, X, even if X
  // sorts first by key.
  std::vector<std::pair<std::string, std::string>> ordered;
  for (std::string_view id : engines::localModels) {
    if (auto job = jobs.find(std::string(id)); job != jobs.end()) ordered.emplace_back(*job);
  }
  for (const auto& entry : jobs) {
    if (!engines::isLocalModel(entry.first)) ordered.emplace_back(entry);
  }
  return ordered;
}

}  // namespace

NotebookResourceModel::Services NotebookResourceModel::standardServices(
    std::shared_ptr<settings::UserDefaults> defaults, const notebookcore::LocalNotebookEngine& engine) {
  Services services;
  services.defaults = std::move(defaults);
  services.engine = std::make_shared<notebookcore::LocalNotebookEngine>(engine.library(), engine.runtime());
  services.totalRAM = telemetry::SystemFacts::current().physicalMemory;
  return services;
}

// Members are initialised in the order the class declares them, so defaults_ must stay declared
// before jobs_, which is read from it here.
NotebookResourceModel::NotebookResourceModel(Services services, QObject* parent)
    : QObject(parent),
      totalRAM_(services.totalRAM),
      pollInterval_(services.pollInterval),
      defaults_(std::move(services.defaults)),
      jobs_(savedJobs(*defaults_, kJobsSetting)),
      shared_(std::make_shared<Shared>(*this, std::move(services.engine))),
      actionLane_(std::make_unique<WorkerLane>()),
      refreshLane_(std::make_unique<WorkerLane>()),
      storageLane_(std::make_unique<WorkerLane>()) {}

// Detaching comes before the lanes are closed, so work that is still running can post nothing more
// to this object. Calls already queued are discarded by Qt when the object is deleted.
NotebookResourceModel::~NotebookResourceModel() {
  stopPolling();
  stop_.request_stop();
  shared_->detach();
  // Running work keeps what it uses and finishes on its own.
  for (WorkerLane* lane : {actionLane_.get(), refreshLane_.get(), storageLane_.get()}) {
    lane->close(std::chrono::milliseconds(0));
  }
}

// Properties ------------------------------------------------------------------

void NotebookResourceModel::setStorage(std::optional<notebookcore::StorageUsage> storage, QString error) {
  // Without new figures the last ones stay, and the error text alone tells that the reading
  // failed. An empty error clears the old one.
  if (storage && storage != storage_) {
    storage_ = std::move(storage);
    emit storageChanged();
  }
  if (error != storageError_) {
    storageError_ = std::move(error);
    emit storageErrorChanged();
  }
}

void NotebookResourceModel::setInventory(std::vector<RuntimeModel> inventory) {
  if (inventory == inventory_) return;
  inventory_ = std::move(inventory);
  emit inventoryChanged();
}

void NotebookResourceModel::setOnline(bool online) {
  if (online == online_) return;
  online_ = online;
  emit onlineChanged();
}

void NotebookResourceModel::setImportable(std::set<std::string> importable) {
  if (importable == importable_) return;
  importable_ = std::move(importable);
  emit importableChanged();
}

void NotebookResourceModel::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit busyChanged();
}

void NotebookResourceModel::setMessage(const QString& message) {
  if (message == message_) return;
  message_ = message;
  emit messageChanged();
}

// Replaces the whole saved map, so a job erased from jobs_ disappears from the settings as well.
void NotebookResourceModel::saveJobs() {
  nlohmann::json map = nlohmann::json::object();
  for (const auto& [model, job] : jobs_) map[model] = job;
  defaults_->setDictionary(kJobsSetting, map);
}

// Refresh ---------------------------------------------------------------------

void NotebookResourceModel::refresh() { refresh({}, {}); }

void NotebookResourceModel::refresh(std::stop_token stop, std::function<void()> then) {
  // The jobs are copied here because jobs_ belongs to the main thread; the lane works on the copy
  // and on shared_, not on the model.
  refreshLane_->post([shared = shared_, jobs = inCatalogOrder(jobs_), stop, then = std::move(then)] {
    RefreshResult result;
    try {
      result.inventory = shared->engine->runtimeModels();
      // Collected apart and stored after the loop, so a failure halfway leaves the set absent
      // instead of incomplete.
      std::set<std::string> importable;
      for (std::string_view id : engines::localModels) {
        const bool installed = std::any_of(result.inventory->begin(), result.inventory->end(),
                                           [&](const RuntimeModel& model) { return model.id == id; });
        if (!installed && shared->engine->importableModels(std::string(id))) importable.emplace(id);
      }
      result.importable = std::move(importable);
    } catch (const std::exception&) {
      // Offline: what was read so far is applied, the jobs are not followed.
    }
    // Jobs are followed only after both reads succeeded; apply() would not look at them otherwise.
    if (result.importable) {
      for (const auto& [model, job] : jobs) {
        RefreshResult::Job followed{model, job, std::nullopt};
        try {
          // A failure here concerns one job: its status stays absent and the next job is still
          // asked for.
          followed.status = shared->engine->downloadStatus(job);
        } catch (const std::exception&) {
        }
        result.jobs.push_back(std::move(followed));
      }
    }
    // Applied even when stopped, with the stop passed on to silence one message. `then` runs after
    // the change, so it sees the refreshed state.
    shared->post([result = std::move(result), stop, then](NotebookResourceModel& model) {
      model.apply(result, stop.stop_requested());
      if (then) then();
    });
  });
}

// Applies as much as was read. Without an inventory the old one stays and the model goes offline;
// with an inventory but no importable set, the new inventory is shown and the model still ends
// offline. Every path emits refreshed().
void NotebookResourceModel::apply(const RefreshResult& result, bool cancelled) {
  if (!result.inventory) {
    setOnline(false);
    emit refreshed();
    return;
  }
  setInventory(*result.inventory);
  setOnline(true);
  if (!result.importable) {
    setOnline(false);
    emit refreshed();
    return;
  }
  setImportable(*result.importable);
  bool downloadsChangedNow = false;
  for (const RefreshResult::Job& job : result.jobs) {
    // The last known download and the saved job both stay, so the next refresh asks again. A
    // refresh that was stopped leaves the message alone.
    if (!job.status) {
      if (!cancelled) setMessage(kStatusUnavailable);
      continue;
    }
    downloads_[job.model] = *job.status;
    downloadsChangedNow = true;
    if (job.status->error) setMessage(QString::fromStdString(*job.status->error));
    // Complete and failed end a job; with any other status it stays saved and is followed by the
    // next refresh, also after a restart.
    const bool finished = job.status->isComplete() || job.status->status == ModelDownload::kFailed;
    // A download recorded since this refresh started has a newer job id.
    if (auto saved = jobs_.find(job.model); finished && saved != jobs_.end() && saved->second == job.job) {
      jobs_.erase(saved);
    }
  }
  saveJobs();
  if (downloadsChangedNow) emit downloadsChanged();
  emit refreshed();
}

// Polling ---------------------------------------------------------------------

void NotebookResourceModel::poll() {
  // polling_ holds the stop source of the current run, so a second call while one runs starts
  // nothing.
  if (polling_) return;
  polling_.emplace();
  pollOnce();
}

// One turn of the loop: refresh, wait for pollInterval_, call again. Each callback keeps the token
// of its own run, because stopPolling() empties polling_ and poll() may then start a new run; an
// old callback must not carry on in it.
void NotebookResourceModel::pollOnce() {
  if (!polling_ || polling_->stop_requested()) return;
  refresh(polling_->get_token(), [this, stop = polling_->get_token()] {
    if (stop.stop_requested()) return;
    // The pause starts when the refresh has ended; the timer belongs to this
    // object, so it never fires after it is gone.
    QTimer::singleShot(pollInterval_, this, [this, stop] {
      if (!stop.stop_requested()) pollOnce();
    });
  });
}

void NotebookResourceModel::stopPolling() {
  if (!polling_) return;
  // Requested before the reset, since callbacks hold tokens of this source and would otherwise see
  // no stop.
  polling_->request_stop();
  polling_.reset();
}

// Storage ---------------------------------------------------------------------

void NotebookResourceModel::refreshStorage(const std::filesystem::path& root) {
  storageLane_->post([shared = shared_, root] {
    std::optional<notebookcore::StorageUsage> usage;
    try {
      // A failure to open the store or to measure it leaves `usage` absent, which becomes the
      // error text below.
      usage = notebookcore::NotebookStore(root).storageUsage();
    } catch (const std::exception&) {
    }
    shared->post([usage](NotebookResourceModel& model) {
      model.setStorage(usage, usage ? QString() : QString(kStorageUnavailable));
    });
  });
}

// Actions ---------------------------------------------------------------------

void NotebookResourceModel::perform(const std::string& id, const QString& action) {
  // Ignored while another action runs or the model counts as offline.
  if (busy_ || !online_) return;
  setBusy(true);
  setMessage({});
  runAction(id, action);
}

// Picks the step on the main thread and runs it on the action lane. Every path but cancellation
// must end in setBusy(false), or perform() would refuse all later actions: at once for an unknown
// action, with the message on failure, after a refresh on success.
void NotebookResourceModel::runAction(const std::string& id, const QString& action) {
  using Step = std::function<void(notebookcore::LocalNotebookEngine&, std::stop_token)>;
  Step step;
  if (action == "download") {
    step = [shared = shared_, id](notebookcore::LocalNotebookEngine& engine, std::stop_token) {
      // startDownload() runs here on the lane, while the lambda is being made; if it throws,
      // nothing is posted and the handler below reports the failure.
      shared->post([id, download = engine.startDownload(id)](NotebookResourceModel& model) {
        model.recordDownload(id, download);
      });
    };
  } else if (action == "import") {
    step = [id](notebookcore::LocalNotebookEngine& engine, std::stop_token stop) { engine.importModel(id, stop); };
  } else if (action == "pause") {
    // Looked up now, because jobs_ belongs to the main thread. Without a saved job the step does
    // nothing and the refresh still follows.
    const auto job = jobs_.find(id);
    step = [job = job == jobs_.end() ? std::optional<std::string>() : job->second](
               notebookcore::LocalNotebookEngine& engine, std::stop_token) {
      if (job) engine.cancelDownload(*job);
    };
  } else if (action == "load") {
    step = [id](notebookcore::LocalNotebookEngine& engine, std::stop_token stop) { engine.loadModel(id, stop); };
  } else if (action == "unload") {
    step = [id](notebookcore::LocalNotebookEngine& engine, std::stop_token) { engine.unloadModel(id); };
  } else {
    setBusy(false);
    return;
  }
  actionLane_->post([shared = shared_, step = std::move(step), stop = stop_.get_token()] {
    try {
      step(*shared->engine, stop);
    } catch (const Cancelled&) {
      return;  // only when the model is going away
    } catch (const std::exception& failure) {
      shared->post([message = QString::fromStdString(failure.what())](NotebookResourceModel& model) {
        model.setMessage(message);
        model.setBusy(false);
      });
      return;
    }
    shared->post([](NotebookResourceModel& model) {
      // Busy ends after the refresh has been applied, so the new state is there before another
      // action can start. After a download, recordDownload() was posted earlier, so this refresh
      // already follows the new job.
      model.refresh({}, [&model] { model.setBusy(false); });
    });
  });
}

void NotebookResourceModel::recordDownload(const std::string& id, const ModelDownload& download) {
  downloads_[id] = download;
  // A finished download, or one without a job id, has nothing to follow, so nothing is saved for
  // it.
  if (download.job_id && !download.isComplete()) {
    jobs_[id] = *download.job_id;
    saveJobs();
  }
  emit downloadsChanged();
  setMessage(download.isComplete()
                 ? QStringLiteral("Model is ready on this computer.")
                 : QStringLiteral("Download started. Keep Tovrin open; you can close Settings. Completed files "
                                  "can be reused after an interruption."));
}

}  // namespace tovrin::notebooks
