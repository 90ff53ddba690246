// Runs a program as a child process, feeds it its standard input and
// collects what it writes, and can end it early.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::text {

struct ChildResult {
  int exitCode = 0;  // the code it exited with; 128 + the signal that ended it
  std::string output;
  std::string errors;
};

// Starts arguments[0], found on PATH, with the rest as its arguments (no
// shell), in a process group of its own. Writes `input` to it, closes its
// input and waits for it to end. When `stop` is requested the whole group
// (the program and every process it started) is killed, the program is
// waited for, and tovrin::Cancelled is thrown: nothing is left running.
// Throws std::system_error when the program cannot be started.
ChildResult runChild(const std::vector<std::string>& arguments, std::string_view input, std::stop_token stop);

}  // namespace tovrin::text
