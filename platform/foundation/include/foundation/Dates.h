// Dates as the family's files store them: seconds since 2001-01-01 00:00 UTC.
#pragma once

#include <chrono>

namespace tovrin::foundation {

using SystemTime = std::chrono::system_clock::time_point;

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kReferenceDateOffset = 978307200.0;

double secondsSinceReferenceDate(SystemTime time);
SystemTime fromSecondsSinceReferenceDate(double seconds);

}  // namespace tovrin::foundation
