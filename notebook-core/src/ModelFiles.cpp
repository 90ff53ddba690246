/*
 * Copies one file and answers simple questions about paths, turning failed system calls into
 * filesystem_error through throwFileError. copyRegularFile tries the cheapest way first: a clone,
 * then copyInKernel, then copyThroughBuffer. The two loops work on the same open descriptors and
 * look at the stop token before each block. The attribute helpers use lstat, so they describe a
 * link itself and not its target.
 */
#include "ModelFiles.h"

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "foundation/Cancellation.h"
#include "foundation/FileDescriptor.h"
#include "notebookcore/ModelLibrary.h"

namespace tovrin::notebookcore {
namespace fs = std::filesystem;
using foundation::FileDescriptor;

namespace {

constexpr std::size_t kCopyBlock = 8 * 1024 * 1024;

// copy_file_range keeps the data in the kernel; it is refused across some
// file systems, and then the bytes go through this process.
bool copyInKernel(int in, int out, const fs::path& to, const std::stop_token& stop) {
  // Only a refusal before the first copied block leads to the buffer copy; the same error after
  // some progress is thrown.
  bool copiedAny = false;
  while (true) {
    checkCancelled(stop);
    // The null offsets make the kernel use and advance both descriptors' own positions, so a short
    // count needs no bookkeeping and the next round simply continues.
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, kCopyBlock, 0);
    if (copied == 0) return true;
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (!copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) return false;
      throwFileError("cannot copy file", to, errno);
    }
    copiedAny = true;
  }
}

void copyThroughBuffer(int in, int out, const fs::path& from, const fs::path& to, const std::stop_token& stop) {
  std::vector<char> buffer(kCopyBlock);
  while (true) {
    checkCancelled(stop);
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      throwFileError("cannot read file", from, errno);
    }
    if (const int error = foundation::writeAll(out, buffer.data(), static_cast<std::size_t>(got))) {
      throwFileError("cannot write file", to, error);
    }
  }
}

}  // namespace

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool isModelFileName(std::string_view name) {
  if (!ModelLibrary::isSafeFileName(name)) return false;
  if (name == "LICENSE" || name == "README.md") return true;
  // The last dot counts, so "model.safetensors.index.json" is judged by "json", and a name without
  // a dot is refused.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  static constexpr std::array<std::string_view, 5> kExtensions = {"json", "safetensors", "jinja", "model", "txt"};
  for (const auto candidate : kExtensions) {
    if (extension == candidate) return true;
  }
  return false;
}

struct stat linkStatus(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throwFileError("cannot read file attributes", path, errno);
  return status;
}

bool entryExists(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return true;
  if (errno == ENOENT) return false;
  throwFileError("cannot read file attributes", path, errno);
}

void copyRegularFile(const fs::path& from, const fs::path& to, std::stop_token stop) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) throwFileError("cannot open file", from, errno);
  struct stat status {};
  // The type is asked of the open descriptor, not the path, so it describes the very file that is
  // read below.
  if (::fstat(in.get(), &status) != 0) throwFileError("cannot read file attributes", from, errno);
  if (!S_ISREG(status.st_mode)) throwFileError("cannot copy file", from, EINVAL);

  // O_EXCL makes an existing destination an error, so nothing is overwritten.
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) throwFileError("cannot create file", to, errno);
  // A failed clone has written nothing, so whatever its reason, the byte copy can start from the
  // beginning.
  if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
    if (!copyInKernel(in.get(), out.get(), to, stop)) copyThroughBuffer(in.get(), out.get(), from, to, stop);
  }
  // Some file systems report a failed write only on close. release() gives up ownership first, so
  // the destructor does not close the descriptor a second time.
  if (::close(out.release()) != 0) throwFileError("cannot write file", to, errno);
}

}  // namespace tovrin::notebookcore
