/*
 * Converts between system clock times and seconds from a reference date, which lies at
 * kReferenceDateOffset seconds on the clock's own scale.
 */
#include "foundation/Dates.h"

namespace tovrin::foundation {

double secondsSinceReferenceDate(SystemTime time) {
  const std::chrono::duration<double> sinceEpoch = time.time_since_epoch();
  return sinceEpoch.count() - kReferenceDateOffset;
}

SystemTime fromSecondsSinceReferenceDate(double seconds) {
  const std::chrono::duration<double> sinceEpoch(seconds + kReferenceDateOffset);
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(sinceEpoch));
}

}  // namespace tovrin::foundation
