// What the statistics context and the feedback details say about the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin::telemetry {

struct SystemFacts {
  std::string osVersion;      // the running Linux kernel as major.minor.patch, e.g. 6.1.0
  std::string architecture;   // the machine's architecture as the kernel names it, e.g. x86_64
  std::uint64_t physicalMemory = 0;  // bytes

  // Read from uname() and sysconf().
  static SystemFacts current();

  // The first three dot-separated numbers of a release text, missing ones as
  // 0: "6.1.0-18-amd64" gives 6.1.0, "5.10" gives 5.10.0, "" gives 0.0.0.
  static std::string versionTriple(std::string_view release);
};

}  // namespace tovrin::telemetry
