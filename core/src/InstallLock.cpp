#include "core/InstallLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/Cancellation.h"
#include "foundation/SystemError.h"

namespace tovrin::core {
namespace {

constexpr std::chrono::milliseconds kRetryInterval{200};

int knownOrEio(int error) { return error > 0 ? error : EIO; }

// Owns the lock file's descriptor: unlocks (when locked) and closes it
// however the scope is left.
class LockDescriptor {
 public:
  explicit LockDescriptor(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw PosixError(errno);
  }
  ~LockDescriptor() {
    if (locked_) ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  LockDescriptor(const LockDescriptor&) = delete;
  LockDescriptor& operator=(const LockDescriptor&) = delete;

  // True when taken; false when another holder has it (or the call was
  // interrupted); throws for any other failure.
  bool tryLock() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return true;
    }
    const int error = errno;
    // EWOULDBLOCK and EAGAIN are named apart: they are one value here but
    // need not be everywhere.
    if (error == EWOULDBLOCK || error == EAGAIN || error == EINTR) return false;
    throw PosixError(error);
  }

 private:
  int fd_;
  bool locked_ = false;
};

// Sleeps for the retry interval; false when a stop was requested instead.
bool pause(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wakeUp;
  std::unique_lock lock(mutex);
  wakeUp.wait_for(lock, stop, kRetryInterval, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

PosixError::PosixError(int error)
    : std::system_error(knownOrEio(error), std::generic_category()),
      message_(foundation::describeErrno(knownOrEio(error))) {}

const char* PosixError::what() const noexcept { return message_.c_str(); }

void withInstallLock(const std::filesystem::path& lockFile, const std::function<void()>& onWaiting,
                     const std::function<void()>& body, std::stop_token stop) {
  checkCancelled(stop);
  std::filesystem::create_directories(lockFile.parent_path());
  LockDescriptor descriptor(lockFile);
  bool announced = false;
  while (!descriptor.tryLock()) {
    if (!announced) {
      announced = true;
      if (onWaiting) onWaiting();
    }
    if (!pause(stop)) throw Cancelled();
  }
  checkCancelled(stop);
  body();
}

}  // namespace tovrin::core
