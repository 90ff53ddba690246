/*
 * Gathers the kernel release, architecture and physical memory from the system, keeping a neutral
 * value when a call fails: 0.0.0, an empty architecture or 0 bytes.
 */
#include "telemetry/SystemFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>

namespace tovrin::telemetry {

SystemFacts SystemFacts::current() {
  SystemFacts facts;
  utsname names{};
  if (uname(&names) == 0) {
    facts.osVersion = versionTriple(names.release);
    facts.architecture = names.machine;
  } else {
    facts.osVersion = versionTriple("");
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure, which the unsigned casts would turn into a huge size. Casting
  // before multiplying keeps the product in 64 bits.
  if (pages > 0 && pageSize > 0) {
    facts.physicalMemory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  return facts;
}

std::string SystemFacts::versionTriple(std::string_view release) {
  std::string result;
  std::size_t position = 0;
  bool more = true;  // the previous number was followed by a dot
  for (int part = 0; part < 3; ++part) {
    std::string digits;
    while (more && position < release.size() && std::isdigit(static_cast<unsigned char>(release[position]))) {
      digits += release[position++];
    }
    more = more && !digits.empty();
    // Leading zeros are dropped so each part reads as a decimal integer.
    const auto firstSignificant = digits.find_first_not_of('0');
    digits = firstSignificant == std::string::npos ? "0" : digits.substr(firstSignificant);
    result += (part == 0 ? "" : ".") + digits;
    // Once a number is missing or no dot follows it, `more` stays false and the remaining parts
    // become 0: "6.1-rc2.5" stops at the dash and gives 6.1.0.
    more = more && position < release.size() && release[position] == '.';
    if (more) ++position;
  }
  return result;
}

}  // namespace tovrin::telemetry
