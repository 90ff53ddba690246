/*
 * Replaces the program's folder with a new build in one step and can undo it. The staging folder
 * is made under the same parent as the installation; swapIn exchanges the new build with the
 * installed folder and keeps the old one under a hidden ".previous" name. After that, rollBack
 * restores the old program or confirmLaunch deletes it. These steps create and rename entries in
 * the parent folder, which is why checkUpdatable tests the parent as well.
 */
#include "updater/Installation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "foundation/AtomicFile.h"
#include "updater/UpdaterError.h"

namespace tovrin::updater {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void notWritable() {
  throw UpdaterError(UpdaterErrorCode::installationNotWritable,
                     "This installation can not update itself: it belongs to another user or to the package manager.");
}

void checkOwnedAndWritable(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) notWritable();
  if (info.st_uid != ::geteuid() || ::access(folder.c_str(), W_OK) != 0) notWritable();
}

bool exchange(const fs::path& a, const fs::path& b) {
  // RENAME_EXCHANGE swaps both names atomically, so the installed path never goes missing. Both
  // paths must exist and lie on one filesystem.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

Installation::Installation(fs::path folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

Installation Installation::running() {
  const fs::path program = fs::read_symlink("/proc/self/exe");
  return Installation(program.parent_path(), program.filename().string());
}

fs::path Installation::previousFolder() const {
  return folder_.parent_path() / ("." + folder_.filename().string() + ".previous");
}

void Installation::checkUpdatable() const {
  std::error_code error;
  const fs::path real = fs::canonical(folder_, error);
  if (error) notWritable();
  // The final slash lets the prefixes match a folder itself: "/usr/local" becomes "/usr/local/"
  // and passes the test below.
  const std::string path = real.string() + "/";
  if (path.starts_with("/usr/") && !path.starts_with("/usr/local/")) notWritable();
  checkOwnedAndWritable(real);
  checkOwnedAndWritable(real.parent_path());
}

fs::path Installation::makeStagingFolder() const {
  std::string pattern = (folder_.parent_path() / ("." + folder_.filename().string() + ".staging-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw UpdaterError(UpdaterErrorCode::installationFailed, "The update could not be prepared beside the installation.");
  }
  return pattern;
}

void Installation::swapIn(const fs::path& replacement) const {
  const fs::path previous = previousFolder();
  std::error_code ignored;
  fs::remove_all(previous, ignored);
  if (!exchange(replacement, folder_)) {
    throw UpdaterError(UpdaterErrorCode::installationFailed, "The update could not replace the installed program.");
  }
  try {
    // After the exchange, `replacement` names the old program, so this move is what keeps it. If
    // it fails, a second exchange puts the old program back.
    foundation::moveNoReplace(replacement, previous);
  } catch (const fs::filesystem_error&) {
    exchange(replacement, folder_);
    throw UpdaterError(UpdaterErrorCode::installationFailed, "The update could not keep the installed program.");
  }
}

void Installation::rollBack() const {
  const fs::path previous = previousFolder();
  // Afterwards `previous` holds the build that was rolled back and can be deleted; if the exchange
  // fails, nothing is removed.
  if (!exchange(previous, folder_)) return;
  std::error_code ignored;
  fs::remove_all(previous, ignored);
}

void Installation::confirmLaunch() const {
  std::error_code ignored;
  fs::remove_all(previousFolder(), ignored);
}

}  // namespace tovrin::updater
