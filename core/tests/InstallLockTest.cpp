/*
 * Checks the file lock that keeps two processes from installing the models at the same time.
 * LockHolder forks a real second process that holds the lock, and pipes tell each side when the
 * other is ready, so the tests need not guess when the lock is taken. The fixture sets a
 * transcriber with a scripted toolkit on a temporary folder; some tests go through installModels()
 * and others call withInstallLock() directly. After success, error or cancellation the lock must
 * be free again, while the lock file itself stays.
 */
#include "core/InstallLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "ScriptedToolkit.h"
#include "TemporaryFolder.h"
#include "core/LocalTranscriber.h"
#include "foundation/Cancellation.h"

namespace tovrin::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrin::testing::TemporaryFolder;
using testing::ScriptedToolkit;

// installModels() has to arrive at this same name beside the models folder; otherwise a holder
// started by a test would not block it.
constexpr const char* kLockName = ".tovrin-parakeet-v3.install.lock";

// Listing the folder opens a descriptor that is counted as well. It is there in each count, so
// comparing two counts is still exact.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Another process that holds the lock until it is told to let go (by
// unlocking, or by ending without unlocking).
class LockHolder {
 public:
  enum class Release { unlock, exitWithoutUnlocking };

  // The child reports through ready_ and waits on go_. The constructor returns after the child has
  // reported the lock as taken, so a test can rely on it being held from then on.
  LockHolder(const fs::path& file, Release release) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char byte = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!::write(ready_[1], &byte, 1);
      // Holds the lock by blocking here until release() writes a byte.
      char ignored;
      (void)!::read(go_[0], &ignored, 1);
      // In the other mode the process just ends, and the kernel drops the lock when its descriptor
      // is closed.
      if (release == Release::unlock) ::flock(fd, LOCK_UN);
      ::_exit(0);
    }
    ::close(ready_[1]);
    ::close(go_[0]);
    char byte = 'n';
    if (::read(ready_[0], &byte, 1) != 1 || byte != 'y') throw std::runtime_error("the holder did not lock");
  }

  // Lets go and returns the moment it did.
  std::chrono::steady_clock::time_point release() {
    (void)!::write(go_[1], "g", 1);
    ::waitpid(pid_, nullptr, 0);
    // Marks the child as already waited for, so the destructor does not release it a second time.
    pid_ = -1;
    return std::chrono::steady_clock::now();
  }

  ~LockHolder() {
    if (pid_ > 0) release();
    ::close(ready_[0]);
    ::close(go_[1]);
  }

 private:
  int ready_[2]{};
  int go_[2]{};
  pid_t pid_ = -1;
};

class InstallLockTest : public ::testing::Test {
 protected:
  InstallLockTest() {
    fs::create_directories(models_);
  }

  TemporaryFolder folder_;
  // The order of these members counts: the toolkit is built from the models path, and the
  // transcriber from the toolkit.
  fs::path models_ = folder_ / "shared" / "parakeet";
  fs::path lockFile_ = folder_ / "shared" / kLockName;
  std::shared_ptr<ScriptedToolkit> toolkit_ = std::make_shared<ScriptedToolkit>(models_);
  LocalTranscriber transcriber_{LocalTranscriberOptions{toolkit_}};
};

TEST_F(InstallLockTest, WithTheModelPresentInstallingDownloadsNothingAndLoads) {
  int waits = 0;
  transcriber_.installModels([&] { ++waits; }, {});
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(toolkit_->downloads, 0);
  EXPECT_EQ(toolkit_->managersLoaded, 1);
  // The file outlives the lock; what tells whether an install is running is the lock on it, not
  // its presence.
  EXPECT_TRUE(fs::exists(lockFile_));
  EXPECT_EQ(fs::status(lockFile_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(InstallLockTest, AMissingModelIsDownloadedThenLoaded) {
  toolkit_->present = false;
  transcriber_.installModels({}, {});
  EXPECT_EQ(toolkit_->downloads, 1);
  EXPECT_EQ(toolkit_->managersLoaded, 1);
}

TEST_F(InstallLockTest, ADownloadErrorIsReportedAfterTheLockIsReleased) {
  toolkit_->present = false;
  toolkit_->downloadFails = true;
  EXPECT_THROW(transcriber_.installModels({}, {}), std::runtime_error);
  EXPECT_EQ(toolkit_->managersLoaded, 0);
  // A lock taken through a newly opened descriptor conflicts with one still held elsewhere in this
  // process, so success here shows that the installer let go. LOCK_NB makes a held lock fail at
  // once instead of hanging the test.
  const int fd = ::open(lockFile_.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(InstallLockTest, WaitsForAnotherProcessAndProceedsSoonAfterItLetsGo) {
  LockHolder holder(lockFile_, LockHolder::Release::unlock);
  // Both atomics are read while the installer thread runs. `finished` is a plain value because it
  // is read after the join.
  std::atomic<int> waits{0};
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point finished;
  std::thread installer([&] {
    transcriber_.installModels([&] { ++waits; }, {});
    finished = std::chrono::steady_clock::now();
    done = true;
  });
  std::this_thread::sleep_for(700ms);  // several retries
  // The callback reports the wait once, not once for each retry.
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(done);
  EXPECT_EQ(toolkit_->managersLoaded, 0);
  const auto released = holder.release();
  installer.join();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(toolkit_->managersLoaded, 1);
  EXPECT_LT(finished - released, 3s);  // one retry interval, with room for a slow machine
  EXPECT_TRUE(fs::exists(lockFile_));
}

TEST_F(InstallLockTest, TheFirstRetryWaitsForTheWaitingCallback) {
  LockHolder holder(lockFile_, LockHolder::Release::unlock);
  std::atomic<bool> bodyRan{false};
  std::thread installer([&] {
    // release() returns after the holder has ended, so the lock is free when the callback returns
    // and the body can run.
    withInstallLock(lockFile_, [&] { holder.release(); }, [&] { bodyRan = true; }, {});
  });
  installer.join();
  EXPECT_TRUE(bodyRan);
}

TEST_F(InstallLockTest, ALockLeftByAProcessThatEndedBlocksNobody) {
  { LockHolder holder(lockFile_, LockHolder::Release::exitWithoutUnlocking); }
  // The holder's process is gone by now: its destructor waited for it. The lock must be had at the
  // first attempt, without a wait being reported.
  int waits = 0;
  bool bodyRan = false;
  withInstallLock(lockFile_, [&] { ++waits; }, [&] { bodyRan = true; }, {});
  EXPECT_EQ(waits, 0);
  EXPECT_TRUE(bodyRan);
}

TEST_F(InstallLockTest, CancellingWhileWaitingLeavesNoDescriptorOpen) {
  LockHolder holder(lockFile_, LockHolder::Release::unlock);
  // Counted after the holder was made, so its pipe ends are in both counts.
  const std::size_t before = openDescriptors();
  std::stop_source stop;
  bool bodyRan = false;
  std::thread canceller;
  // The countdown starts from the waiting callback, so the stop cannot arrive before the wait has
  // begun.
  const auto cancelSoon = [&] {
    canceller = std::thread([&] {
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
  };
  EXPECT_THROW(withInstallLock(lockFile_, cancelSoon, [&] { bodyRan = true; }, stop.get_token()), Cancelled);
  canceller.join();
  EXPECT_FALSE(bodyRan);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(fs::exists(lockFile_));
}

TEST_F(InstallLockTest, TheBodysErrorComesAfterTheRelease) {
  EXPECT_THROW(withInstallLock(lockFile_, {}, [] { throw std::logic_error("body"); }, {}), std::logic_error);
  const int fd = ::open(lockFile_.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(InstallLockTest, FailuresToReachTheLockFile) {
  std::stop_source stop;
  stop.request_stop();
  // A stop requested beforehand wins before anything is created on disk.
  EXPECT_THROW(withInstallLock(folder_ / "never" / kLockName, {}, [] {}, stop.get_token()), Cancelled);
  EXPECT_FALSE(fs::exists(folder_ / "never"));

  // A plain file stands where the parent folder should be, so the folder cannot be made.
  std::ofstream(folder_ / "plain-file") << "x";
  EXPECT_THROW(withInstallLock(folder_ / "plain-file" / kLockName, {}, [] {}, {}), fs::filesystem_error);

  fs::create_directories(folder_ / "folder" / kLockName);  // a folder where the file belongs
  try {
    withInstallLock(folder_ / "folder" / kLockName, {}, [] {}, {});
    FAIL();
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code().value(), EISDIR);
    EXPECT_STREQ(error.what(), "The path is a folder, not a file.");
  }
}

}  // namespace
}  // namespace tovrin::core
