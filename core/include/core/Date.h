// A point in time as the family's recording files keep it: seconds since
// 2001-01-01 00:00:00 UTC. The number is held exactly as read, so a file
// that is read and written again keeps its dates to the last digit.
#pragma once

#include "foundation/Dates.h"

namespace tovrin::core {

struct Date {
  double secondsSinceReferenceDate = 0;

  static Date now();

  friend bool operator==(const Date&, const Date&) = default;
};

}  // namespace tovrin::core
