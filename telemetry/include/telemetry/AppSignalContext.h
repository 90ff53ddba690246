// The description of the running application that goes with every
// statistics and feedback request.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "settings/ApplicationInfo.h"
#include "telemetry/SystemFacts.h"

namespace tovrin::telemetry {

struct AppSignalContext {
  std::string app;           // the bundle identifier, "tovrin" when there is none   -> "source"
  std::string release;       // short version "+" build, e.g. 1.4.2+57                -> "release"
  std::string os;            // the running system's version, major.minor.patch     -> "os"
  std::string architecture;  // the machine's real architecture                     -> "architecture"
  std::string memoryClass;   // "up_to_8GB", "up_to_16GB", "up_to_32GB", "over_32GB" -> "memory_class"

  // Exactly "os", "architecture" and "memory_class".
  std::map<std::string, std::string> metadata() const;

  // The context of an application from its information keys; a missing or
  // non-text version key is written as "0", so no keys give 0+0.
  static AppSignalContext forApplication(const settings::ApplicationInfo& info, const SystemFacts& facts);

  // Physical memory in whole GiB (rounded down): 8 or less, 9 to 16, 17 to
  // 32, 33 or more.
  static std::string memoryClassFor(std::uint64_t physicalBytes);

  friend bool operator==(const AppSignalContext&, const AppSignalContext&) = default;
};

}  // namespace tovrin::telemetry
