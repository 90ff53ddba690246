// Build numbers such as "57" or "1.4.2": dot-separated runs of decimal
// digits, compared part by part as numbers ("1.10" is newer than "1.9", and
// "1.0" equals "1"). Anything else is not a build number and never counts as
// newer, so a malformed feed can not pass for an update.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace tovrin::updater {

// nullopt when either side is not a build number.
std::optional<std::strong_ordering> compareBuildVersions(std::string_view a, std::string_view b);

// True only when both are build numbers and `candidate` is greater.
bool isNewerBuild(std::string_view candidate, std::string_view current);

}  // namespace tovrin::updater
