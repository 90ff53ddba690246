// Starting the newly installed build while the old one is still running.
//
// The new process inherits the read end of a pipe whose write end only the
// old process holds; the new process waits, in awaitPredecessor(), until the
// pipe reports end of file, which happens when the old process has ended
// (or released it). So the two runs never overlap: the old run removes its
// session marker before the new one looks for it.
#pragma once

#include <chrono>
#include <filesystem>

namespace tovrin::updater {

class Relaunch {
 public:
  // The environment variable that names the inherited descriptor.
  static constexpr const char* kPredecessorVariable = "TOVRIN_UPDATER_PREDECESSOR_FD";

  // Starts `program` with this process's environment. Throws UpdaterError
  // (relaunchFailed) when it can not be started.
  static Relaunch start(const std::filesystem::path& program);

  // In a program started by start(): waits until the process that started it
  // has ended or released it, at most `limit`. Does nothing in a program
  // started any other way.
  static void awaitPredecessor(std::chrono::milliseconds limit);

  Relaunch(Relaunch&& other) noexcept;
  Relaunch& operator=(Relaunch&&) = delete;
  // Releases the new process.
  ~Relaunch();

  // Lets the new process go on now.
  void release();

 private:
  explicit Relaunch(int writeEnd) : writeEnd_(writeEnd) {}
  int writeEnd_;
};

}  // namespace tovrin::updater
