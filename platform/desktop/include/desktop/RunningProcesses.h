// The processes running on this machine, read from procfs: what a host
// needs to tell which applications run (a call client, a browser). Linux
// has no bundle identifiers; a process is known by its name and its
// executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovrin::desktop {

struct RunningProcess {
  int pid = 0;
  std::string name;                   // the kernel's short name ("comm"), at most 15 bytes
  std::filesystem::path executable;   // empty when it cannot be read (another user's process)
  std::vector<std::string> arguments; // the command line; empty for kernel threads

  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

// Every process listed under `procfs`, in ascending pid order. Processes
// that end while they are being read are left out; never fails, except
// with filesystem_error when `procfs` itself cannot be listed.
std::vector<RunningProcess> runningProcesses(const std::filesystem::path& procfs = "/proc");

}  // namespace tovrin::desktop
