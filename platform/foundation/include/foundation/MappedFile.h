// A read-only memory mapping of a whole file. Model weights are used in place
// from the mapping, so loading a model reads nothing up front and the page
// cache is shared with other processes that map the same files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <stdexcept>

namespace tovrin::foundation {

// Why a file could not be mapped, in one sentence ("It is not a regular
// file."); the caller says which file.
class MappedFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MappedFile {
 public:
  // Maps `path`, which must be a regular file (symbolic links are followed).
  // Throws MappedFileError when it cannot be opened or mapped.
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::byte> bytes() const { return {data_, size_}; }

  // Gives back the memory of the whole pages of `range` that lie in the
  // mapping, for bytes a reader has copied and will rarely read again:
  // reading them again reads the file again. Ranges outside the mapping are
  // left alone.
  void release(std::span<const std::byte> range) const;

 private:
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tovrin::foundation
