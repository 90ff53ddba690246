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
void syncFolder(int folderFd) {
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view contents) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // O_PATH: writing into a folder needs no right to list it.
  const FileDescriptor folderFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() < 0) fail("cannot open folder", folder, errno);
  writeFileAtomicallyIn(folderFd.get(), folder, path.filename().string(), contents);
}

void writeFileAtomicallyIn(int folderFd, const fs::path& folder, const std::string& name, std::string_view contents) {
  // A dot name keeps the temporary file out of folder listings that skip hidden files.
  const std::string temporary = "." + name + "." + Uuid::random().string() + ".tmp";
  // 0666 lets the umask decide, as for any ordinary new file.
  const int fd = ::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create file", folder / temporary, errno);
  try {
    if (const int error = writeAll(fd, contents.data(), contents.size())) {
      fail("cannot write file", folder / temporary, error);
    }
    if (::fsync(fd) != 0) fail("cannot write file", folder / temporary, errno);
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlinkat(folderFd, temporary.c_str(), 0);
      fail("cannot write file", folder / temporary, error);
    }
  } catch (...) {
    ::close(fd);
    ::unlinkat(folderFd, temporary.c_str(), 0);
    throw;
  }
  if (::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folderFd, temporary.c_str(), 0);
    fail("cannot replace file", folder / name, error);
  }
  syncFolder(folderFd);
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
