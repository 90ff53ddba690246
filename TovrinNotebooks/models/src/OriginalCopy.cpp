/*
 * Copies a document into a new folder of its own under the notebook's "Originals" folder and
 * returns the path of the copy. The source is opened once, and its type, size and contents are all
 * taken from that descriptor, so replacing the path meanwhile cannot swap in another file.
 */
#include "notebooks/OriginalCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "FileError.h"
#include "foundation/FileDescriptor.h"
#include "notebookcore/NotebookError.h"
#include "notebooks/SourceExtraction.h"

namespace tovrin::notebooks {

using foundation::FileDescriptor;
using notebookcore::NotebookError;

namespace {

// Copies until the end of `from`, or fails once more than `limit` bytes
// have been read.
void copyLimited(int from, int to, std::uint64_t limit) {
  std::uint64_t total = 0;
  char buffer[1 << 16];
  while (true) {
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileError(errno);
    }
    if (count == 0) return;
    total += static_cast<std::uint64_t>(count);
    // Checked before writing, so the copy never exceeds the limit. With a limit of 100000, a first
    // read of 65536 is written; a second full read makes 131072 and fails unwritten.
    if (total > limit) throw NotebookError(kTooLargeMessage);
    if (const int error = foundation::writeAll(to, buffer, static_cast<std::size_t>(count))) throw FileError(error);
  }
}

}  // namespace

std::filesystem::path copyOriginal(const std::filesystem::path& root, const foundation::Uuid& notebookID,
                                   const std::filesystem::path& file, std::uint64_t limit) {
  // Opened without blocking, so a pipe or a device named like a document
  // cannot hang the import before it is turned away.
  FileDescriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (source.get() < 0) throw FileError(errno);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) throw FileError(errno);
  if (!S_ISREG(status.st_mode)) throw NotebookError(extractionMessages::kUnsupported);
  // Turns away a large file before any folder is made. The count in copyLimited is still needed,
  // as the file may grow after this check.
  if (static_cast<std::uint64_t>(status.st_size) > limit) throw NotebookError(kTooLargeMessage);

  // The random part lets two files with the same name be kept side by side.
  const std::filesystem::path folder =
      root / "Originals" / notebookID.string() / foundation::Uuid::random().string();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw FileError(error.value());

  const std::filesystem::path copy = folder / file.filename();
  // O_EXCL makes the open fail rather than overwrite an existing file.
  FileDescriptor target(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
  if (target.get() < 0) throw FileError(errno);
  try {
    copyLimited(source.get(), target.get(), limit);
  } catch (...) {
    ::unlink(copy.c_str());
    throw;
  }
  return copy;
}

}  // namespace tovrin::notebooks
