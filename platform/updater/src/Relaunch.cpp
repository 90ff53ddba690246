/*
 * Starts the updated program and lets it wait until the old process has gone. The old process
 * keeps the write end of a pipe and passes the number of the read end in an environment variable.
 * No data is sent: the signal is the end of file, which comes when the write end is closed by
 * release() or by the exit of the old process.
 */
#include "updater/Relaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "updater/UpdaterError.h"

extern char** environ;

namespace tovrin::updater {

Relaunch Relaunch::start(const std::filesystem::path& program) {
  int ends[2];
  // Both ends start as close-on-exec. If the new process inherited the write end, it would hold
  // its own pipe open and not see the end of file.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw UpdaterError(UpdaterErrorCode::relaunchFailed, "The updated program could not be started.");
  }
  // Only the read end passes to the new process.
  ::fcntl(ends[0], F_SETFD, 0);

  std::vector<std::string> variables;
  const std::string prefix = std::string(kPredecessorVariable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Drops an inherited copy of the variable, so that the new process finds just the entry added
    // below.
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) variables.emplace_back(*entry);
  }
  variables.push_back(prefix + std::to_string(ends[0]));
  // The pointers lead into the strings of `variables`, so they are collected only once that vector
  // has stopped growing.
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  pid_t pid = 0;
  const int status = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data());
  ::close(ends[0]);
  if (status != 0) {
    ::close(ends[1]);
    throw UpdaterError(UpdaterErrorCode::relaunchFailed, "The updated program could not be started.");
  }
  return Relaunch(ends[1]);
}

void Relaunch::awaitPredecessor(std::chrono::milliseconds limit) {
  const char* value = std::getenv(kPredecessorVariable);
  if (value == nullptr) return;
  int fd = -1;
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  ::unsetenv(kPredecessorVariable);
  if (error != std::errc() || end != text.data() + text.size() || fd < 0) return;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[64];
  while (true) {
    // The remaining time is worked out afresh on each pass, so interrupted waits do not stretch
    // the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
  ::close(fd);
}

Relaunch::Relaunch(Relaunch&& other) noexcept : writeEnd_(std::exchange(other.writeEnd_, -1)) {}

Relaunch::~Relaunch() { release(); }

void Relaunch::release() {
  if (writeEnd_ >= 0) ::close(std::exchange(writeEnd_, -1));
}

}  // namespace tovrin::updater
