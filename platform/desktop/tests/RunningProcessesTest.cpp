/*
 * Checks runningProcesses() first on the live /proc, where the test finds itself by pid, then on a
 * hand-built folder with the same layout, where the complete result is known. The second covers
 * entries that are sparse, half gone or not processes.
 */
#include "desktop/RunningProcesses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "TemporaryFolder.h"

namespace tovrin::desktop {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

TEST(RunningProcesses, FindsThisProcess) {
  const std::vector<RunningProcess> processes = runningProcesses();
  const auto self = std::find_if(processes.begin(), processes.end(),
                                 [](const RunningProcess& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, processes.end());
  EXPECT_EQ(self->executable, fs::read_symlink("/proc/self/exe"));
  // Linux keeps at most 15 characters of a process name, so a 20-character file name is compared
  // by its first 15.
  EXPECT_EQ(self->name, self->executable.filename().string().substr(0, 15));
  ASSERT_FALSE(self->arguments.empty());
  EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                             [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; }));
}

TEST(RunningProcesses, ReadsWhatProcfsGives) {
  tovrin::testing::TemporaryFolder procfs;
  write(procfs / "812" / "comm", "zoom\n");
  // The length is given because the text holds NULs: 14 + 1 bytes for the path and 17 + 1 for the
  // option make 33. The final NUL ends the last argument and adds no empty third one.
  write(procfs / "812" / "cmdline", std::string("/opt/zoom/zoom\0--url=zoommtg://x\0", 33));
  fs::create_symlink("/opt/zoom/zoom", procfs / "812" / "exe");
  write(procfs / "2" / "comm", "kthreadd\n");  // a kernel thread: no executable, no arguments
  write(procfs / "97" / "cmdline", "gone");     // ended while being read: no comm
  write(procfs / "self" / "comm", "x\n");
  write(procfs / "uptime", "1 1\n");
  // Only pids 2 and 812 remain, in pid order and with the newline cut from their names.
  EXPECT_EQ(runningProcesses(procfs.path()),
            (std::vector<RunningProcess>{{2, "kthreadd", {}, {}},
                                         {812, "zoom", "/opt/zoom/zoom", {"/opt/zoom/zoom", "--url=zoommtg://x"}}}));
  EXPECT_THROW(runningProcesses(procfs / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace tovrin::desktop
