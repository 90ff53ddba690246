/*
 * Maps a whole regular file read-only for the object's lifetime; the constructor closes its
 * descriptor once the mapping exists, because a mapping outlives the descriptor, and turns a
 * failing step into a RuntimeError.
 */
#include "engine/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lm/Runtime.h"

namespace tovrin::lm::engine {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
  throw RuntimeError("The model file \"" + path.filename().string() + "\" could not be read: " +
                     reason + ".");
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, so the reason for the failure is saved before it runs.
    const int error = errno;
    ::close(fd);
    fail(path, std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(path, "it is not a regular file");
  }
  size_ = static_cast<std::size_t>(info.st_size);
  // mmap rejects a length of zero, so an empty file is accepted without a mapping and the
  // destructor has nothing to unmap.
  if (size_ > 0) {
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      fail(path, std::strerror(error));
    }
    data_ = static_cast<const std::byte*>(mapping);
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace tovrin::lm::engine
