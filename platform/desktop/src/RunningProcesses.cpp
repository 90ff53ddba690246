/*
 * Walks the numbered folders of procfs and builds one record from the files in each. The "comm"
 * file decides whether a process is listed; its executable and command line are optional and stay
 * empty when unreadable.
 */
#include "desktop/RunningProcesses.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace tovrin::desktop {
namespace fs = std::filesystem;

namespace {

// The whole name must be a positive number that fits an int: "self" and "12ab" are refused.
std::optional<int> pidOf(const std::string& name) {
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Reads to the end of the stream, since procfs files report a size of 0.
std::optional<std::string> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "cmdline" holds the arguments, each ended by a NUL.
std::vector<std::string> splitArguments(const std::string& cmdline) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    // "a\0\0b\0" gives "a", "" and "b": empty arguments are kept, and the last NUL adds none.
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    arguments.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

std::vector<RunningProcess> runningProcesses(const fs::path& procfs) {
  std::vector<RunningProcess> processes;
  for (const fs::directory_entry& entry : fs::directory_iterator(procfs)) {
    const std::optional<int> pid = pidOf(entry.path().filename().string());
    if (!pid) continue;
    // A process that ended meanwhile has no "comm" any more.
    std::optional<std::string> name = contents(entry.path() / "comm");
    if (!name) continue;
    if (!name->empty() && name->back() == '\n') name->pop_back();
    RunningProcess process{*pid, std::move(*name), {}, {}};
    std::error_code error;
    // The error code form keeps an unreadable link from throwing and ending the whole listing.
    process.executable = fs::read_symlink(entry.path() / "exe", error);
    if (error) process.executable.clear();
    if (const auto cmdline = contents(entry.path() / "cmdline")) process.arguments = splitArguments(*cmdline);
    processes.push_back(std::move(process));
  }
  // Directory order is unspecified, so the promised pid order is made here.
  std::sort(processes.begin(), processes.end(),
            [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
  return processes;
}

}  // namespace tovrin::desktop
