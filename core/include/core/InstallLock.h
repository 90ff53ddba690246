// The lock that serialises installing the shared speech model across the
// family's applications: an exclusive advisory lock (flock) on a lock file
// beside the shared model folder. Its content is never read or written; it
// is created when missing and never deleted. A lock left by a process that
// ended dies with that process.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <system_error>

namespace tovrin::core {

// A failure of open or flock. code() carries the errno (EIO when there was
// none); what() is one plain sentence.
class PosixError : public std::system_error {
 public:
  explicit PosixError(int error);
  const char* what() const noexcept override;

 private:
  std::string message_;
};

// Creates the lock file's folder, opens the lock file (O_RDWR | O_CREAT |
// O_CLOEXEC, mode 0600), takes the lock, runs `body` and releases the lock.
//
// While the lock is busy, tries again every 200 ms with no limit. `onWaiting`,
// when given, is called once, the first time the lock is found busy, and the
// first retry waits for it to return. A stop request ends the wait, or stops
// before `body` once the lock is held, with tovrin::Cancelled. The
// descriptor is unlocked and closed on every path, and the body's error is
// rethrown after that.
void withInstallLock(const std::filesystem::path& lockFile, const std::function<void()>& onWaiting,
                     const std::function<void()>& body, std::stop_token stop);

}  // namespace tovrin::core
