// Sizes and digests of the library's files.
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ModelFiles.h"
#include "foundation/Cancellation.h"
#include "foundation/FileDescriptor.h"
#include "foundation/Sha256.h"
#include "notebookcore/ModelLibrary.h"

namespace tovrin::notebookcore {
namespace fs = std::filesystem;

namespace {
// Files are hashed in pieces of this size, so memory use does not grow with the file, and it is
// also the most that is read between two looks at the stop token.
constexpr std::size_t kHashBlock = 8 * 1024 * 1024;
}

// Adds up the regular files directly inside the folder; links and subfolders add nothing.
std::uint64_t ModelLibrary::folderSize(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const struct stat status = linkStatus(entry.path());
    if (S_ISREG(status.st_mode) && status.st_size > 0) total += static_cast<std::uint64_t>(status.st_size);
  }
  return total;
}

std::uint64_t ModelLibrary::fileSize(const fs::path& file) {
  struct stat status {};
  // Unlike linkStatus this follows a symbolic link and gives the size of its target.
  if (::stat(file.c_str(), &status) != 0) throwFileError("cannot read file attributes", file, errno);
  return status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::string ModelLibrary::sha256(const fs::path& file, std::stop_token stop) {
  const foundation::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throwFileError("cannot open file", file, errno);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  foundation::Sha256 digest;
  std::vector<char> block(kHashBlock);
  while (true) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0) {
      // A read interrupted by a signal has consumed nothing and is simply repeated.
      if (errno == EINTR) continue;
      throwFileError("cannot read file", file, errno);
    }
    if (got == 0) break;
    // Checked after each block that holds data; reaching the end of the file leads straight to the
    // digest.
    checkCancelled(stop);
    digest.update(block.data(), static_cast<std::size_t>(got));
  }
  return foundation::Sha256::hex(digest.finish());
}

}  // namespace tovrin::notebookcore
