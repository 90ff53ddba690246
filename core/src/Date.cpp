/*
 * Supplies the current system time in seconds since the reference date.
 */
#include "core/Date.h"

namespace tovrin::core {

Date Date::now() {
  return Date{foundation::secondsSinceReferenceDate(std::chrono::system_clock::now())};
}

}  // namespace tovrin::core
