// The date at the head of every recording title: "yyyy-MM-dd HH:mm" in the
// en_US_POSIX locale and the Gregorian calendar, in the zone the caller
// gives ("2025-03-03 14:05").
#pragma once

#include <string>

#include "core/Date.h"
#include "foundation/DateFormatting.h"

namespace tovrin::core {

std::string titleDate(Date date, const foundation::TimeZone& zone);

// " · ": the separator of the parts of a title (U+00B7 between spaces).
inline constexpr const char* kTitleSeparator = " \u00B7 ";

}  // namespace tovrin::core
