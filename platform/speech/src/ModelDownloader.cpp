/*
 * Brings a wanted set of model files from a repository into a local folder. One request lists the
 * repository, and the listing is reduced to the wanted names with their sizes and hashes before
 * any file is fetched. Files are then fetched one after another, and those already in place are
 * skipped, so calling again after a failure or a stop resumes the work. HTTP and listing failures
 * reach the caller as ModelDownloadError.
 */
#include "ModelDownloader.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "foundation/AtomicFile.h"
#include "foundation/Cancellation.h"
#include "foundation/Json.h"
#include "foundation/Sha256.h"
#include "net/Http.h"

namespace tovrin::speech {
namespace fs = std::filesystem;
namespace {

// Upper bound for the listing's body, 8,388,608 bytes, so that a wrong answer from the host cannot
// fill memory.
constexpr std::uint64_t kMaxListingBytes = 8 * 1024 * 1024;

struct RemoteFile {
  std::string path;  // one of the names asked for
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // lower-case hex, for files stored through LFS
};

// Encodes byte by byte, so a multi-byte UTF-8 character becomes several escapes; a space (0x20)
// becomes "%20". Slashes stay only where they separate path parts; a revision such as "a/b" must
// remain one segment and becomes "a%2Fb".
std::string percentEncoded(std::string_view text, bool keepSlashes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~' || (keepSlashes && c == '/');
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Returns one entry per wanted name, in the order of the listing, or throws; the caller can rely
// on the set being whole.
std::vector<RemoteFile> listFiles(const ModelDownloadSource& source, std::span<const char* const> wanted,
                                  std::stop_token stop) {
  net::HttpRequest request;
  request.url = source.host + "/api/models/" + percentEncoded(source.repository, true) + "/tree/" +
                percentEncoded(source.revision, false) + "?recursive=true";
  const net::HttpResponse response = net::fetch(request, kMaxListingBytes, stop);
  if (response.status != 200) {
    throw ModelDownloadError("The speech model could not be downloaded: the server answered with status " +
                             std::to_string(response.status) + ".");
  }
  std::vector<RemoteFile> files;
  try {
    const foundation::Json listing = foundation::parseJson(response.body);
    if (!listing.is_array()) throw foundation::JsonError("Expected a list of files.");
    for (const foundation::Json& item : listing) {
      if (foundation::required<std::string>(item, "type") != "file") continue;
      // Only the names asked for, exactly: they are ours, so they are safe
      // to become paths.
      const std::string path = foundation::required<std::string>(item, "path");
      if (std::none_of(wanted.begin(), wanted.end(), [&](const char* name) { return path == name; })) continue;
      // For an LFS file the lfs entry supplies both the hash and the size of the real content,
      // replacing the outer size. Other files carry no SHA-256 here and are checked by size alone.
      RemoteFile file{path, foundation::required<std::uint64_t>(item, "size"), std::nullopt};
      if (const auto lfs = foundation::optional<foundation::Json>(item, "lfs")) {
        file.sha256 = foundation::required<std::string>(*lfs, "oid");
        file.size = foundation::required<std::uint64_t>(*lfs, "size");
      }
      files.push_back(std::move(file));
    }
  } catch (const foundation::JsonError&) {
    throw ModelDownloadError("The speech model's file list could not be read.");
  }
  for (const char* name : wanted) {
    // Exactly one match is required: zero means a missing file, and two would fetch the same
    // target twice.
    if (std::count_if(files.begin(), files.end(), [&](const RemoteFile& file) { return file.path == name; }) != 1) {
      throw ModelDownloadError("The model repository does not hold the whole speech model.");
    }
  }
  return files;
}

bool isComplete(const fs::path& file, const RemoteFile& remote) {
  std::error_code error;
  return fs::is_regular_file(file, error) && fs::file_size(file, error) == remote.size && !error;
}

std::string sha256Of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  foundation::Sha256 digest;
  // The last read normally comes up short and sets the fail bit, yet still delivers bytes; gcount
  // keeps them in the digest. A 1.5 MiB file is hashed as 1 MiB and then 0.5 MiB.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw ModelDownloadError("A downloaded speech-model file could not be read back.");
  return foundation::Sha256::hex(digest.finish());
}

// A missing file counts as empty, which lets fetchFile treat a first fetch and a continued one
// alike.
std::uint64_t sizeOf(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

// Fetches into a hidden file beside `target` and moves it there once it is
// verified. What an interrupted fetch left in the hidden file is continued;
// a file that fails verification is removed, so the next fetch starts over.
void fetchFile(const ModelDownloadSource& source, const RemoteFile& remote, const fs::path& target,
               std::stop_token stop) {
  const fs::path partial = target.parent_path() / ("." + target.filename().string() + ".download");
  // A leftover longer than the listed size cannot be a beginning of this file, so it is not
  // continued.
  if (sizeOf(partial) > remote.size) fs::remove(partial);
  // A leftover of exactly the listed size skips the request and goes straight to verification. The
  // existence test matters for a listed size of 0, where a missing file would otherwise look
  // complete.
  if (sizeOf(partial) < remote.size || !fs::exists(partial)) {
    net::HttpRequest request;
    request.url = source.host + "/" + percentEncoded(source.repository, true) + "/resolve/" +
                  percentEncoded(source.revision, false) + "/" + percentEncoded(remote.path, true);
    request.followRedirects = true;
    const net::HttpResponse response = net::continueDownload(request, partial, {}, stop);
    // 206 answers a range request that continues a partial file, 200 one that sends the whole
    // file.
    if (response.status != 200 && response.status != 206) {
      throw ModelDownloadError("The speech model could not be downloaded: the server answered with status " +
                               std::to_string(response.status) + ".");
    }
  }
  // The cheap size check comes first, so a file of the wrong length is not hashed.
  if (!isComplete(partial, remote) || (remote.sha256 && sha256Of(partial) != *remote.sha256)) {
    fs::remove(partial);
    throw ModelDownloadError("A downloaded speech-model file was damaged. Try again.");
  }
  foundation::moveNoReplace(partial, target);
}

}  // namespace

void downloadModelFiles(const ModelDownloadSource& source, const fs::path& modelDirectory,
                        std::span<const char* const> files, std::stop_token stop) {
  checkCancelled(stop);
  for (const RemoteFile& remote : listFiles(source, files, stop)) {
    // Checked between files too, so a stop is noticed even when the files are already in place;
    // finished files stay.
    checkCancelled(stop);
    const fs::path target = modelDirectory / remote.path;
    if (!fs::exists(target)) fetchFile(source, remote, target, stop);
  }
}

}  // namespace tovrin::speech
