/*
 * Builds the description of the application and machine sent with telemetry, combining bundle
 * information keys with system facts passed in by the caller.
 */
#include "telemetry/AppSignalContext.h"

namespace tovrin::telemetry {

std::map<std::string, std::string> AppSignalContext::metadata() const {
  return {{"os", os}, {"architecture", architecture}, {"memory_class", memoryClass}};
}

AppSignalContext AppSignalContext::forApplication(const settings::ApplicationInfo& info, const SystemFacts& facts) {
  return AppSignalContext{
      .app = info.bundleIdentifier().value_or("tovrin"),
      .release = info.string("CFBundleShortVersionString").value_or("0") + "+" +
                 info.string("CFBundleVersion").value_or("0"),
      .os = facts.osVersion,
      .architecture = facts.architecture,
      .memoryClass = memoryClassFor(facts.physicalMemory),
  };
}

std::string AppSignalContext::memoryClassFor(std::uint64_t physicalBytes) {
  // The shift drops the fraction: 16.9 GiB counts as 16 and stays in "up_to_16GB", while 17 GiB
  // moves up. A size of 0, which SystemFacts leaves when memory is unknown, falls into the lowest
  // class.
  const std::uint64_t gibibytes = physicalBytes >> 30;
  if (gibibytes <= 8) return "up_to_8GB";
  if (gibibytes <= 16) return "up_to_16GB";
  if (gibibytes <= 32) return "up_to_32GB";
  return "over_32GB";
}

}  // namespace tovrin::telemetry
