/*
 * Maps a whole regular file read-only into memory and unmaps it on destruction. The mapping does
 * not need its descriptor to stay open, so that one is local to the constructor. An empty file
 * gets no mapping, which is why release and the destructor test data_ first.
 */
#include "foundation/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
  // mmap refuses a length of zero, so an empty file has to return before it.
  if (size_ == 0) return;
  void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapping == MAP_FAILED) throw MappedFileError(describeErrno(errno));
  data_ = static_cast<const std::byte*>(mapping);
}

void MappedFile::release(std::span<const std::byte> range) const {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(range.data());
  const auto end = start + range.size();
  const auto mapped = reinterpret_cast<std::uintptr_t>(data_);
  if (data_ == nullptr || start < mapped || end > mapped + size_) return;
  // Rounds inward to whole pages, so that neighbours sharing an edge page keep theirs: with
  // 4096-byte pages, bytes 100 to 9000 of the mapping drop only 4096 to 8192.
  const std::uintptr_t first = (start + page - 1) / page * page, last = end / page * page;
  // The mapping is private and never written, so dropped pages come back
  // from the file unchanged.
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace tovrin::foundation
