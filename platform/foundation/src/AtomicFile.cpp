#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/FileDescriptor.h"
#include "foundation/Uuid.h"

namespace tovrin::foundation {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Makes the rename itself durable; a folder that cannot be opened for this
// (unusual permissions) still has the file in place, so that is not an error.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view contents) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // A dot name keeps the temporary file out of folder listings that skip hidden files.
  const fs::path temporary = folder / ("." + path.filename().string() + "." + Uuid::random().string() + ".tmp");
  // 0666 lets the umask decide, as for any ordinary new file.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create file", temporary, errno);
  try {
    if (const int error = writeAll(fd, contents.data(), contents.size())) fail("cannot write file", temporary, error);
    if (::fsync(fd) != 0) fail("cannot write file", temporary, errno);
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      fail("cannot write file", temporary, error);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot replace file", path, error);
  }
  syncFolder(folder);
}

void moveNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw fs::filesystem_error("cannot move", from, to, std::error_code(errno, std::generic_category()));
  }
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read file", path, errno != 0 ? errno : EIO);
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) fail("cannot read file", path, EIO);
  return std::move(contents).str();
}

}  // namespace tovrin::foundation
