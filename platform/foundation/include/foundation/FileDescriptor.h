// Owning a POSIX file descriptor, and writing a whole buffer to one. Callers
// keep their own way of reporting a failure: writeAll returns its errno.
#pragma once

#include <cstddef>
#include <utility>

namespace tovrin::foundation {

// Closes the descriptor it holds (if any, i.e. >= 0) when it goes. A close
// whose failure matters is done through release().
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Gives up ownership: the caller closes the returned descriptor.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all `size` bytes of `data` to `fd`, writing again after short
// writes and interruptions. Returns 0, or the errno of the failed write.
int writeAll(int fd, const char* data, std::size_t size);

}  // namespace tovrin::foundation
