/*
 * Closes a held descriptor on destruction, and writes whole buffers despite short or interrupted
 * writes.
 */
#include "foundation/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace tovrin::foundation {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0, or the errno of the failing write, when part of the data may already be out.
int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace tovrin::foundation
