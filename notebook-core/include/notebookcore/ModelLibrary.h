// The local model library: one folder per installed catalog model under
// `root`, downloads from the model repository service with per-file
// verification, pause and resume, and import from the other local model
// application's folder ("~/.lmstudio/models").
//
// What lies directly in `root`:
//   <folder name>             an installed model; installed only while it
//                             passes validateFolder
//   download-<folder name>    a partial download: "revision.txt" and the
//                             files completed so far; never removed here
//   import-<UUID>             an import's staging folder while it runs
//
// A serialized service object: every operation is safe from any thread. Its
// lock guards only the job table; hashing, copying and transfers run without
// it, so questions never wait behind a download or an import. Each download
// runs on its own thread; a finished folder is moved into place only when
// nothing of that name exists.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "notebookcore/ModelCatalog.h"
#include "notebookcore/ModelDownload.h"

namespace tovrin::notebookcore {

class ModelLibrary {
 public:
  // The public model repository service.
  static constexpr std::string_view kDefaultRepositoryUrl = "https://huggingface.co";

  // `repositoryUrl` is the service's base address (scheme and host, no
  // trailing path); tests point it at their own server. Creates no folder.
  explicit ModelLibrary(std::filesystem::path root, std::string repositoryUrl = std::string(kDefaultRepositoryUrl));

  // Stops running downloads (each records "paused") and waits for them.
  ~ModelLibrary();

  ModelLibrary(const ModelLibrary&) = delete;
  ModelLibrary& operator=(const ModelLibrary&) = delete;

  // The process-wide library, created on first use: root is the data root's
  // "Models"; the repository is $TOVRIN_MODEL_REPOSITORY_URL when set, else
  // kDefaultRepositoryUrl.
  static std::shared_ptr<ModelLibrary> shared();

  const std::filesystem::path& root() const { return root_; }
  const std::string& repositoryUrl() const { return repositoryUrl_; }

  // The checked folder of an installed model. `id` is a catalog id or its
  // folder name. Throws NotebookError "Choose a supported local model." or
  // validateFolder's failure.
  std::filesystem::path folder(std::string_view id) const;

  // The installed models in catalog order with their folder sizes. A model
  // whose folder fails the check is left out; a size failure is thrown.
  std::vector<std::pair<std::string, std::uint64_t>> installed() const;

  // Downloads -------------------------------------------------------------
  // Job ids are folder names. Status words: ModelDownload::kDownloading etc.

  // "already_downloaded" when the folder is valid (nothing starts); the
  // running job's state when one runs; otherwise stores "downloading" and
  // starts a job, which resumes from the partial folder.
  ModelDownload startDownload(std::string_view id);

  // The last state of the job under exactly `jobId` in this process, else
  // "completed" or "paused" derived from the model's folder.
  ModelDownload downloadStatus(std::string_view jobId) const;

  // Asks the job under exactly `jobId` to stop; it then records "paused".
  // Unknown ids are ignored.
  void cancelDownload(std::string_view jobId);

  // Import ----------------------------------------------------------------

  // The checked folder of the model under ~/.lmstudio/models, or none (also
  // when the check fails).
  std::optional<std::filesystem::path> existingFolder(std::string_view id) const;

  // Copies the model's files from existingFolder into a staging folder,
  // checks the copy and moves it into place. Succeeds at once when the model
  // is already installed. Throws NotebookError "No compatible existing MLX
  // files found. Download this model instead." when there is no source, and
  // tovrin::Cancelled when `stop` is requested; the staging folder never
  // outlives the call and the source is only read.
  void importExisting(std::string_view id, std::stop_token stop = {});

  // Folder and file helpers (no library state) -----------------------------

  // Throws NotebookError saying what is wrong with `folder` as a copy of
  // `entry`, or passes on the failure of reading it.
  static void validateFolder(const std::filesystem::path& folder, const ModelCatalog& entry);

  // Sum of the sizes of the regular files directly inside `folder`.
  static std::uint64_t folderSize(const std::filesystem::path& folder);

  // Lower-case hexadecimal SHA-256 of a file, read in 8 MiB blocks; throws
  // tovrin::Cancelled between blocks when `stop` is requested.
  static std::string sha256(const std::filesystem::path& file, std::stop_token stop = {});

  static std::uint64_t fileSize(const std::filesystem::path& file);

  // Not empty, ".", ".."; only letters, marks and digits of any script and
  // "-", "_", "." (so no separator, space, control or format character).
  static bool isSafeFileName(std::string_view name);

 private:
  struct Job {
    std::uint64_t generation;
    std::jthread thread;
  };

  void runDownload(const ModelCatalog& entry, std::uint64_t generation, std::stop_token stop);
  void updateProgress(const std::string& key, std::uint64_t generation, std::uint64_t downloaded,
                      std::uint64_t total);
  bool isInstalled(const ModelCatalog& entry) const;

  const std::filesystem::path root_;
  const std::string repositoryUrl_;

  mutable std::mutex mutex_;
  std::condition_variable jobEnded_;
  std::map<std::string, Job, std::less<>> tasks_;
  std::map<std::string, ModelDownload, std::less<>> states_;
  std::vector<std::jthread> endedThreads_;  // joined outside the lock
  std::uint64_t nextGeneration_ = 0;

  std::mutex importMutex_;  // one import at a time; the job table stays free
};

}  // namespace tovrin::notebookcore
