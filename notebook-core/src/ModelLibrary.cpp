/*
 * Keeps the table of model downloads and runs each one on its own thread. startDownload enters a
 * job in tasks_ and its visible state in states_; the thread runs ModelDownloadJob, passes
 * progress to updateProgress and records its own end in runDownload. Both tables, the generation
 * counter and endedThreads_ are used under mutex_. A finished thread cannot join itself, so it
 * parks its handle in endedThreads_, where the next startDownload or the destructor joins it.
 */
#include "notebookcore/ModelLibrary.h"

#include <cstdlib>
#include <exception>

#include "ModelDownloadJob.h"
#include "settings/DataFolders.h"

namespace tovrin::notebookcore {
namespace fs = std::filesystem;

namespace {

std::string withoutTrailingSlashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// The exception has to be rethrown to reach its type; what is not a std::exception gets the fixed
// text.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "The model download stopped for an unknown reason.";
  }
}

}  // namespace

ModelLibrary::ModelLibrary(fs::path root, std::string repositoryUrl)
    : root_(std::move(root)), repositoryUrl_(withoutTrailingSlashes(std::move(repositoryUrl))) {
  // Jobs refer to catalog entries. Made first, the catalog is destroyed after
  // a library that lives in a static, which waits for its jobs at exit.
  ModelCatalog::all();
}

// Asks every job to stop and waits until each has taken itself out of tasks_. The parked threads
// are joined when `ended` goes out of scope, after the lock is released, because a thread may
// still be leaving runDownload with the lock held.
ModelLibrary::~ModelLibrary() {
  std::vector<std::jthread> ended;
  {
    std::unique_lock lock(mutex_);
    for (auto& [key, job] : tasks_) job.thread.request_stop();
    jobEnded_.wait(lock, [this] { return tasks_.empty(); });
    ended.swap(endedThreads_);
  }
}

std::shared_ptr<ModelLibrary> ModelLibrary::shared() {
  // The environment variable is read once, on the first call; unset or empty means the default
  // repository.
  static const std::shared_ptr<ModelLibrary> library = [] {
    const char* configured = std::getenv("TOVRIN_MODEL_REPOSITORY_URL");
    std::string repository = configured != nullptr && *configured != '\0' ? configured
                                                                            : std::string(kDefaultRepositoryUrl);
    return std::make_shared<ModelLibrary>(settings::notebooksDataRoot() / "Models", std::move(repository));
  }();
  return library;
}

fs::path ModelLibrary::folder(std::string_view id) const {
  const ModelCatalog& entry = ModelCatalog::find(id);
  fs::path path = root_ / entry.folderName();
  // The path is returned only when the folder passes the check; otherwise the check's exception
  // reaches the caller.
  validateFolder(path, entry);
  return path;
}

bool ModelLibrary::isInstalled(const ModelCatalog& entry) const {
  try {
    validateFolder(root_ / entry.folderName(), entry);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::pair<std::string, std::uint64_t>> ModelLibrary::installed() const {
  std::vector<std::pair<std::string, std::uint64_t>> models;
  for (const ModelCatalog& entry : ModelCatalog::all()) {
    if (isInstalled(entry)) models.emplace_back(entry.id, folderSize(root_ / entry.folderName()));
  }
  return models;
}

ModelDownload ModelLibrary::startDownload(std::string_view id) {
  const ModelCatalog& entry = ModelCatalog::find(id);
  const std::string key = entry.folderName();
  std::vector<std::jthread> ended;  // joined after the lock is released
  std::lock_guard lock(mutex_);
  ended.swap(endedThreads_);
  // Checked under the lock, so a job that is just moving its folder into
  // place is either still in the table or already installed.
  if (isInstalled(entry)) return {key, ModelDownload::kAlreadyDownloaded, {}, {}, {}};
  // A second start while the job is running returns its current figures and starts nothing.
  if (tasks_.contains(key)) return states_.at(key);

  // The job needs the lock to record anything, so it is in the table before
  // it can end, however soon it fails.
  const std::uint64_t generation = ++nextGeneration_;
  std::jthread thread([this, &entry, generation](std::stop_token stop) { runDownload(entry, generation, stop); });
  tasks_.insert_or_assign(key, Job{generation, std::move(thread)});
  return states_.insert_or_assign(key, ModelDownload{key, ModelDownload::kDownloading, {}, {}, {}}).first->second;
}

ModelDownload ModelLibrary::downloadStatus(std::string_view jobId) const {
  const ModelCatalog& entry = ModelCatalog::find(jobId);
  {
    std::lock_guard lock(mutex_);
    // The state outlives the job, so a failure and its message can still be read after the thread
    // has ended. Only a model without a record here is judged by its folder, and one that is not
    // installed then reads as paused.
    if (const auto state = states_.find(jobId); state != states_.end()) return state->second;
  }
  return {entry.folderName(), isInstalled(entry) ? ModelDownload::kCompleted : ModelDownload::kPaused, {}, {}, {}};
}

void ModelLibrary::cancelDownload(std::string_view jobId) {
  std::lock_guard lock(mutex_);
  // This only requests the stop; the status changes to paused when the job's thread gets to the
  // end of runDownload.
  if (const auto job = tasks_.find(jobId); job != tasks_.end()) job->second.thread.request_stop();
}

void ModelLibrary::runDownload(const ModelCatalog& entry, std::uint64_t generation, std::stop_token stop) {
  const std::string key = entry.folderName();
  std::exception_ptr failure;
  ModelDownloadJob::Figures figures;
  try {
    ModelDownloadJob job(entry, root_, repositoryUrl_, [&](std::uint64_t downloaded, std::uint64_t total) {
      updateProgress(key, generation, downloaded, total);
    });
    figures = job.run(stop);
  } catch (...) {
    // Nothing may leave the thread function, since an escaping exception would terminate the
    // process.
    failure = std::current_exception();
  }

  std::lock_guard lock(mutex_);
  ModelDownload end{key, ModelDownload::kCompleted, figures.total, figures.completed, {}};
  if (failure) {
    // When run throws, `figures` is still zero, so the sizes come from the last progress report.
    const ModelDownload& last = states_.at(key);
    // The stop request decides, not the exception's type: any failure after a stop counts as
    // paused and carries no error text.
    end = {key, stop.stop_requested() ? ModelDownload::kPaused : ModelDownload::kFailed, last.total_size_bytes,
           last.downloaded_bytes, {}};
    if (!stop.stop_requested()) end.error = describe(failure);
  }
  states_.insert_or_assign(key, std::move(end));
  const auto job = tasks_.find(key);
  // The handle is moved out before the erase; destroying a joinable jthread here would make the
  // thread join itself.
  endedThreads_.push_back(std::move(job->second.thread));
  tasks_.erase(job);
  // Wakes the destructor, which waits for tasks_ to become empty.
  jobEnded_.notify_all();
}

void ModelLibrary::updateProgress(const std::string& key, std::uint64_t generation, std::uint64_t downloaded,
                                  std::uint64_t total) {
  std::lock_guard lock(mutex_);
  const auto job = tasks_.find(key);
  const auto state = states_.find(key);
  // Only the running job of this generation moves its own figures.
  if (job == tasks_.end() || job->second.generation != generation || state == states_.end() ||
      state->second.status != ModelDownload::kDownloading) {
    return;
  }
  // The whole state is replaced under the lock, so a reader never sees a new total beside an old
  // byte count.
  state->second = {key, ModelDownload::kDownloading, total, downloaded, {}};
}

}  // namespace tovrin::notebookcore
