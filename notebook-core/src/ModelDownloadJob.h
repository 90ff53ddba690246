// The body of one model download: manifest, file selection, resume, per-file
// verification, the folder check and the final move. It knows nothing of the
// library's job table; it reports progress through a callback and ends by
// returning or throwing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "ModelManifest.h"
#include "net/Http.h"
#include "notebookcore/ModelCatalog.h"

namespace tovrin::notebookcore {

class ModelDownloadJob {
 public:
  struct Figures {
    std::uint64_t total = 0;      // manifest sizes of the kept files
    std::uint64_t completed = 0;  // bytes of the files done so far
  };
  using Report = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

  ModelDownloadJob(const ModelCatalog& entry, std::filesystem::path root, std::string repositoryUrl, Report report);

  // Runs every step and returns the final figures once the model's folder is
  // in place. Throws tovrin::Cancelled when `stop` is requested, the
  // library's NotebookError messages, or the failure of the network, the
  // file system or the JSON decoder. The partial folder always stays.
  Figures run(std::stop_token stop);

 private:
  ModelManifest fetchManifest(const std::stop_token& stop) const;
  std::vector<ModelManifest::File> keptFiles(const ModelManifest& manifest) const;
  void adoptRevision(const std::filesystem::path& partial, const std::string& sha) const;
  bool reusable(const ModelManifest::File& file, const std::filesystem::path& destination,
                const std::stop_token& stop) const;
  void fetchFile(const ModelManifest::File& file, const std::string& sha, const std::filesystem::path& partial,
                 std::uint64_t completed, std::uint64_t total, const std::stop_token& stop);
  net::HttpRequest request(const std::string& path) const;
  void report(std::uint64_t downloaded, std::uint64_t total, bool always);

  const ModelCatalog& entry_;
  const std::filesystem::path root_;
  const std::string repositoryUrl_;
  const Report report_;
  std::chrono::steady_clock::time_point lastReport_{};
};

}  // namespace tovrin::notebookcore
