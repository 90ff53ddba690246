#include "net/Http.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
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

// The destination of a download: created on construction, removed again
// unless the download keeps it.
class DownloadFile {
 public:
  explicit DownloadFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throwFileError(errno, path_);
  }
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  void write(const char* data, std::size_t size) {
    if (const int error = foundation::writeAll(fd_, data, size)) throwFileError(error, path_);
  }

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
        if (size > maxBodyBytes - body.size()) throw HttpError("The server's reply is larger than allowed.");
        body.append(data, size);
      },
      stop);
  return responseOf(transfer, status, std::move(body));
}

HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                      const ProgressCallback& progress, std::stop_token stop) {
  Transfer transfer(request);
  DownloadFile file(destination);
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

}  // namespace tovrin::net
