/*
 * Starts a program with pipes for its three standard streams and moves data through them in one
 * poll loop on the calling thread. Writing and reading are interleaved because a child blocked on
 * a full output pipe stops reading its input, and a parent that did nothing but write would then
 * wait for ever. The loop ends when both output pipes are closed, and the exit code is collected
 * after that. The child leads its own process group, which lets a stop request kill it together
 * with what it started.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "foundation/Cancellation.h"
#include "foundation/FileDescriptor.h"

extern char** environ;

namespace tovrin::text {
namespace {

// The longest one poll waits, and so roughly how long a stop request can go unnoticed while the
// pipes are idle.
constexpr int kPollMilliseconds = 20;

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

using foundation::FileDescriptor;

// Releasing the descriptor keeps its owner from closing it a second time; runChild reads a
// negative value as an end already closed.
void closeNow(FileDescriptor& fd) {
  if (fd.get() >= 0) ::close(fd.release());
}

std::array<int, 2> makePipe() {
  std::array<int, 2> fds{};
  // Without O_CLOEXEC a child started at the same time by another thread could inherit a write
  // end, and the reader would not see the end of the data until that child ended too. The copies
  // dup2 makes for the standard streams do not carry the flag.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throwErrno("pipe");
  return fds;
}

struct Pipe {
  FileDescriptor read, write;
  Pipe() : Pipe(makePipe()) {}

 private:
  explicit Pipe(std::array<int, 2> fds) : read(fds[0]), write(fds[1]) {}
};

// SIGPIPE is held back on this thread while it writes to a child that may
// have ended, and a pending one is taken away afterwards, so the write
// fails with EPIPE instead of ending the program.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
  }
  ~SigpipeHold() {
    const timespec zero{0, 0};
    // A zero timeout takes a pending signal without waiting. This has to come before the old mask
    // is restored, or the signal would be delivered then.
    while (sigtimedwait(&pipeOnly_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipeOnly_;
  sigset_t previous_;
};

pid_t spawn(const std::vector<std::string>& arguments, Pipe& input, Pipe& output, Pipe& errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.write.get(), STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // The mask and ignored signals survive exec, so the child is given an empty mask and the default
  // SIGPIPE, whatever this thread has set.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Group 0 makes the child's own pid the group id, which is what kill(-pid) in runChild relies
  // on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error number rather than setting errno, so `result` goes into the
  // exception.
  const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) throw std::system_error(result, std::generic_category(), "cannot start " + arguments[0]);
  return pid;
}

// Blocks until the child has ended, starting over when a signal interrupts the wait. Exit code 3
// gives 3; an end by signal 9 gives 128 + 9 = 137.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& arguments, std::string_view input, std::stop_token stop) {
  checkCancelled(stop);
  Pipe in, out, err;
  const pid_t pid = spawn(arguments, in, out, err);
  // The parent must give up its copies of the child's ends: while it held a write end itself,
  // reading would never reach the end of the data.
  closeNow(in.read);
  closeNow(out.write);
  closeNow(err.write);
  ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

  SigpipeHold hold;
  ChildResult result;
  std::size_t written = 0;
  // With nothing to write, the child gets the end of its input at once.
  if (input.empty()) closeNow(in.write);
  char buffer[65536];
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    if (stop.stop_requested()) {
      // The group is killed before the program is waited for, so its id
      // cannot have been reused by then.
      ::kill(-pid, SIGKILL);
      waitFor(pid);
      throw Cancelled();
    }
    // poll skips negative descriptors and leaves their revents at 0, so closed ends can stay in
    // the array. An interrupted poll also leaves the zeros set here, and the loop goes round.
    pollfd fds[3] = {{in.write.get(), POLLOUT, 0}, {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    if (::poll(fds, 3, kPollMilliseconds) < 0 && errno != EINTR) throwErrno("poll");
    if (in.write.get() >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t count = ::write(in.write.get(), input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      // A write may take just part of the input, so `written` marks where the next one starts. A
      // child that stops reading early (EPIPE) is no error here; its exit code tells the outcome.
      if (written == input.size() || (count < 0 && errno != EAGAIN && errno != EINTR)) closeNow(in.write);
    }
    for (auto [fd, target] : {std::pair{&out.read, &result.output}, std::pair{&err.read, &result.errors}}) {
      const pollfd& polled = fd == &out.read ? fds[1] : fds[2];
      if (fd->get() < 0 || !(polled.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t count = ::read(fd->get(), buffer, sizeof buffer);
      if (count > 0) {
        target->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        closeNow(*fd);
      }
    }
  }
  // A child may close its outputs while still reading; ending its input first keeps the two from
  // waiting for each other.
  closeNow(in.write);
  result.exitCode = waitFor(pid);
  return result;
}

}  // namespace tovrin::text
