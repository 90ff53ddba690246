/*
 * Formats to the minute, so dates within the same minute give equal text.
 */
#include "TitleDate.h"

namespace tovrin::core {

std::string titleDate(Date date, const foundation::TimeZone& zone) {
  return foundation::formatDate(date.secondsSinceReferenceDate, "yyyy-MM-dd HH:mm", zone);
}

}  // namespace tovrin::core
