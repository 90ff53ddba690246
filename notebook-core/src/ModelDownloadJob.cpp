/*
 * Downloads one catalog model into a partial folder and moves it to its final name once the folder
 * validates. run fetches the file list, fixes the revision, then reuses or fetches each file in
 * turn, checking size and hash where the list gives them. The partial folder outlives a failed or
 * stopped run, so a later one can resume, provided that the repository still names the same
 * revision. Progress goes out through report, which limits how often the callback runs.
 */
#include "ModelDownloadJob.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include <unistd.h>

#include "ModelFiles.h"
#include "ModelLibraryMessages.h"
#include "foundation/AtomicFile.h"
#include "foundation/Cancellation.h"
#include "foundation/Json.h"
#include "foundation/Unicode.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxManifestBytes = 64 * 1024 * 1024;
constexpr int kMaxRedirects = 10;
constexpr auto kReportInterval = std::chrono::milliseconds(100);
constexpr const char* kRevisionFile = "revision.txt";
// The one file a transfer writes into; its extension is never selected, so
// it cannot collide with a repository file.
constexpr const char* kTransferFile = ".transfer.partial";

// Stops at the largest value instead of wrapping. With a two below the maximum and b = 5, the room
// left is 2, so the result is the maximum.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Accepts exactly 40 hexadecimal digits, since the value goes into a URL and is compared on
// resume.
bool isRevision(const std::string& sha) {
  if (sha.size() != 40) return false;
  for (const char c : sha) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// Percent-encodes, as UTF-8, every byte that may not stand in a URL path.
std::string encodePath(const std::string& path) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
  std::string encoded;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      encoded += c;
    } else if (kAllowed.find(c) != std::string_view::npos) {
      // The slash is among the allowed characters, so a path keeps its segments; a percent sign is
      // not, and becomes "%25".
      encoded += c;
    } else {
      // Room for the percent sign, two hex digits and the closing null. A space gives "%20", and a
      // two-byte character gives two such groups.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      encoded += escape;
    }
  }
  return encoded;
}

// Removes the transfer file when a fetch ends without moving it into place.
class TransferFileGuard {
 public:
  explicit TransferFileGuard(fs::path path) : path_(std::move(path)) {}
  ~TransferFileGuard() {
    if (armed_) ::unlink(path_.c_str());
  }
  TransferFileGuard(const TransferFileGuard&) = delete;
  TransferFileGuard& operator=(const TransferFileGuard&) = delete;
  void release() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

}  // namespace

ModelDownloadJob::ModelDownloadJob(const ModelCatalog& entry, fs::path root, std::string repositoryUrl,
                                   Report report)
    : entry_(entry), root_(std::move(root)), repositoryUrl_(std::move(repositoryUrl)), report_(std::move(report)) {}

ModelDownloadJob::Figures ModelDownloadJob::run(std::stop_token stop) {
  const ModelManifest manifest = fetchManifest(stop);
  if (!isRevision(manifest.sha)) throw NotebookError(messages::kInvalidRevision);
  const std::vector<ModelManifest::File> files = keptFiles(manifest);

  const std::string key = entry_.folderName();
  const fs::path partial = root_ / ("download-" + key);
  fs::create_directories(partial);
  // Must come before the loop, so that files left by another revision are not reused.
  adoptRevision(partial, manifest.sha);

  Figures figures;
  // A file without a declared size counts as 0 here but adds its real size once fetched, so
  // completed can pass total.
  for (const auto& file : files) figures.total = saturatingAdd(figures.total, file.size.value_or(0));

  for (const auto& file : files) {
    checkCancelled(stop);
    const fs::path destination = partial / file.rfilename;
    if (reusable(file, destination, stop)) {
      // The size can be read without a check because reusable returns true only when it is set.
      figures.completed = saturatingAdd(figures.completed, *file.size);
    } else {
      fetchFile(file, manifest.sha, partial, figures.completed, figures.total, stop);
      figures.completed = saturatingAdd(figures.completed, ModelLibrary::fileSize(destination));
    }
    report(figures.completed, figures.total, true);
  }

  // Validation throws on failure, so a folder that does not pass never reaches the final name.
  ModelLibrary::validateFolder(partial, entry_);
  foundation::moveNoReplace(partial, root_ / key);
  return figures;
}

ModelManifest ModelDownloadJob::fetchManifest(const std::stop_token& stop) const {
  // The query is added after encoding, which would otherwise turn its question mark into "%3F".
  const net::HttpResponse response =
      net::fetch(request("/api/models/" + encodePath(entry_.repository) + "?blobs=true"), kMaxManifestBytes, stop);
  if (!isSuccess(response.status)) throw NotebookError(messages::kDownloadFailed);
  return ModelManifest::fromJson(foundation::parseJson(response.body));
}

std::vector<ModelManifest::File> ModelDownloadJob::keptFiles(const ModelManifest& manifest) const {
  std::vector<ModelManifest::File> kept;
  bool hasConfig = false;
  bool hasWeights = false;
  for (const auto& file : manifest.siblings) {
    // The job writes "revision.txt" itself; a repository file of that name
    // would make every later resume look like a changed revision.
    if (!isModelFileName(file.rfilename) || file.rfilename == kRevisionFile) continue;
    hasConfig = hasConfig || file.rfilename == "config.json";
    hasWeights = hasWeights || file.rfilename.ends_with(".safetensors");
    kept.push_back(file);
  }
  // Fails before the download folder is created when the list lacks the configuration or the
  // weights.
  if (!hasConfig || !hasWeights) throw NotebookError(messages::kDownloadIncomplete);
  return kept;
}

void ModelDownloadJob::adoptRevision(const fs::path& partial, const std::string& sha) const {
  const fs::path revision = partial / kRevisionFile;
  try {
    // Bytes that are not UTF-8 text name no revision: like a missing file.
    const std::string recorded = foundation::readFile(revision);
    // This error is not a filesystem_error, so it passes the handler below and leaves the recorded
    // revision as it was.
    if (foundation::isValidUtf8(recorded) && recorded != sha) throw NotebookError(messages::kRevisionChanged);
  } catch (const fs::filesystem_error&) {
    // A missing or unreadable file is a fresh start.
  }
  foundation::writeFileAtomically(revision, sha);
}

// Decides whether a file from an earlier run can stay. No declared size, no file or a different
// size means it is fetched again; the right size with a wrong hash ends the job.
bool ModelDownloadJob::reusable(const ModelManifest::File& file, const fs::path& destination,
                                const std::stop_token& stop) const {
  // The size comes first because it is cheap, while the hash has to read the whole file.
  if (!file.size || !entryExists(destination) || ModelLibrary::fileSize(destination) != *file.size) return false;
  if (file.lfsSha256 && ModelLibrary::sha256(destination, stop) != *file.lfsSha256) {
    throw NotebookError(messages::kPartialFileMismatch);
  }
  return true;
}

// Downloads to the transfer file and renames it only after the checks, so an interrupted transfer
// never sits under the real file name.
void ModelDownloadJob::fetchFile(const ModelManifest::File& file, const std::string& sha, const fs::path& partial,
                                 std::uint64_t completed, std::uint64_t total, const std::stop_token& stop) {
  const fs::path transfer = partial / kTransferFile;
  TransferFileGuard guard(transfer);
  const net::HttpResponse response = net::download(
      request("/" + encodePath(entry_.repository + "/resolve/" + sha + "/" + file.rfilename)), transfer,
      [&](std::uint64_t received, std::optional<std::uint64_t>) {
        // Adds the bytes of this file to those of the finished ones, so progress covers the whole
        // model.
        report(saturatingAdd(completed, received), total, false);
      },
      stop);
  if (!isSuccess(response.status)) throw NotebookError(messages::kDownloadFailed);
  if (file.size && ModelLibrary::fileSize(transfer) != *file.size) throw NotebookError(messages::kSizeMismatch);
  if (file.lfsSha256 && ModelLibrary::sha256(transfer, stop) != *file.lfsSha256) {
    throw NotebookError(messages::kHashMismatch);
  }
  // rename replaces a file of that name in one step.
  fs::rename(transfer, partial / file.rfilename);
  // Released only after the rename; an exception on the way here makes the guard delete the
  // transfer file.
  guard.release();
}

net::HttpRequest ModelDownloadJob::request(const std::string& path) const {
  net::HttpRequest request;
  request.url = repositoryUrl_ + path;
  request.followRedirects = true;
  request.maxRedirects = kMaxRedirects;
  // Redirects lead to https only, unless the service itself is plain http
  // (a local test server).
  request.allowInsecureRedirects = repositoryUrl_.starts_with("http://");
  return request;
}

// Drops updates that come less than 100 ms after the last one sent, unless always is set, as it is
// after each finished file. The steady clock keeps the interval right when the system time
// changes.
void ModelDownloadJob::report(std::uint64_t downloaded, std::uint64_t total, bool always) {
  const auto now = std::chrono::steady_clock::now();
  if (!always && now - lastReport_ < kReportInterval) return;
  lastReport_ = now;
  report_(downloaded, total);
}

}  // namespace tovrin::notebookcore
