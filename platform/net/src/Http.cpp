/*
 * Runs one Transfer per call and decides where the body goes: into a string for fetch(), into a
 * DownloadFile for the two downloads. The body arrives chunk by chunk in a lambda that perform()
 * calls on the caller's thread. The downloads' lambdas check the status first, so an error page
 * does not reach the file. Failures travel as exceptions, and DownloadFile's destructor then
 * decides by its kept_ flag whether the file stays.
 */
#include "net/Http.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Transfer.h"
#include "foundation/FileDescriptor.h"
#include "foundation/SystemError.h"

namespace tovrin::net {
namespace {

constexpr std::size_t kKeptErrorBodyBytes = 64 * 1024;

bool isSuccess(long status) { return status >= 200 && status <= 299; }

[[noreturn]] void throwFileError(int error, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(foundation::describeErrno(error), path,
                                          std::error_code(error, std::generic_category()));
}

// The destination of a download. A new download empties the file and
// removes it again unless the download keeps it; a continued one appends to
// what is there and always keeps it.
class DownloadFile {
 public:
  enum class Mode { replace, extend };

  // If open fails the destructor does not run, so a path that could not be opened is not unlinked.
  DownloadFile(const std::filesystem::path& path, Mode mode) : path_(path), kept_(mode == Mode::extend) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::replace ? O_TRUNC : O_APPEND), 0644);
    if (fd_ < 0) throwFileError(errno, path_);
  }
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  std::uint64_t size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throwFileError(errno, path_);
    return static_cast<std::uint64_t>(info.st_size);
  }

  // Writes go on at the end, so after this they start from the beginning.
  void empty() {
    if (::ftruncate(fd_, 0) != 0) throwFileError(errno, path_);
  }

  void write(const char* data, std::size_t size) {
    if (const int error = foundation::writeAll(fd_, data, size)) throwFileError(error, path_);
  }

  // Closes here rather than in the destructor because close can report a late write error. fd_ is
  // cleared first so the destructor does not close it twice, and kept_ is set last, so a new
  // download whose close fails is still removed.
  void keep() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throwFileError(errno, path_);
    kept_ = true;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

HttpResponse responseOf(const Transfer& transfer, long status, std::string body) {
  return HttpResponse{status, std::move(body), transfer.effectiveUrl()};
}

}  // namespace

HttpResponse fetch(const HttpRequest& request, std::uint64_t maxBodyBytes, std::stop_token stop) {
  Transfer transfer(request);
  std::string body;
  const long status = transfer.perform(
      [&](const char* data, std::size_t size) {
        // body never exceeds the cap, so the subtraction cannot wrap. With a cap of 10, a first
        // chunk of 11 bytes fails before a byte is stored.
        if (size > maxBodyBytes - body.size()) throw HttpError("The server's reply is larger than allowed.");
        body.append(data, size);
      },
      stop);
  return responseOf(transfer, status, std::move(body));
}

HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                      const ProgressCallback& progress, std::stop_token stop) {
  Transfer transfer(request);
  // Opened after the Transfer has checked the request, so a malformed address or header does not
  // truncate an existing file.
  DownloadFile file(destination, DownloadFile::Mode::replace);
  std::string errorBody;
  std::uint64_t received = 0;
  const long status = transfer.perform(
      [&](const char* data, std::size_t size) {
        if (!isSuccess(transfer.status())) {
          errorBody.append(data, std::min(size, kKeptErrorBodyBytes - errorBody.size()));
          return;
        }
        file.write(data, size);
        received += size;
        if (progress) progress(received, transfer.contentLength());
      },
      stop);
  if (isSuccess(status)) file.keep();
  return responseOf(transfer, status, std::move(errorBody));
}

HttpResponse continueDownload(const HttpRequest& request, const std::filesystem::path& destination,
                              const ProgressCallback& progress, std::stop_token stop) {
  DownloadFile file(destination, DownloadFile::Mode::extend);
  const std::uint64_t present = file.size();
  // Transfer keeps a reference to its request, so this copy is declared before it and outlives it.
  HttpRequest ranged = request;
  if (present > 0) ranged.headers.emplace_back("Range", "bytes=" + std::to_string(present) + "-");
  Transfer transfer(ranged);
  std::string errorBody;
  std::optional<std::uint64_t> kept;  // bytes before this answer's body, once it starts
  std::uint64_t received = 0;
  // Runs once, normally at the first body chunk, when the status is known. A 206 keeps the present
  // bytes; another 2xx sends the whole body, so the old bytes go first.
  const auto start = [&] {
    kept = transfer.status() == 206 ? present : 0;
    if (*kept == 0) file.empty();
  };
  const long status = transfer.perform(
      [&](const char* data, std::size_t size) {
        if (!isSuccess(transfer.status())) {
          errorBody.append(data, std::min(size, kKeptErrorBodyBytes - errorBody.size()));
          return;
        }
        if (!kept) start();
        file.write(data, size);
        received += size;
        if (progress) {
          const auto length = transfer.contentLength();
          // With 1000000 bytes present and a 206 that announces 2145745 more, the total is
          // 3145745.
          progress(*kept + received, length ? std::optional(*kept + *length) : std::nullopt);
        }
      },
      stop);
  // Without a chunk start() has not run, yet a 200 without a body must still empty the old file.
  if (isSuccess(status) && !kept) start();  // an answer with an empty body
  file.keep();
  return responseOf(transfer, status, std::move(errorBody));
}

}  // namespace tovrin::net
