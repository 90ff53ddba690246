#include "foundation/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include "foundation/FileDescriptor.h"
#include "foundation/SystemError.h"

namespace tovrin::foundation {

MappedFile::MappedFile(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw MappedFileError(describeErrno(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw MappedFileError(describeErrno(errno));
  if (!S_ISREG(info.st_mode)) throw MappedFileError("It is not a regular file.");
  size_ = static_cast<std::size_t>(info.st_size);
  if (size_ == 0) return;
  void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapping == MAP_FAILED) throw MappedFileError(describeErrno(errno));
  data_ = static_cast<const std::byte*>(mapping);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace tovrin::foundation
