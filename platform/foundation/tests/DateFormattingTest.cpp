/*
 * Checks date formatting in named time zones, the lookup of those zones, and values no calendar
 * can hold. Dates are doubles counting seconds from 2001-01-01 00:00 UTC.
 */
#include "foundation/DateFormatting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrin::foundation {
namespace {

// 2025-03-03 14:05:00 UTC.
constexpr double kMarch3 = 762703500.0;

TEST(DateFormatting, WritesTheMomentInTheZoneItIsGiven) {
  struct Case {
    const char* zone;
    const char* text;
  };
  // The offsets cover zero, negative, half-hour and day-changing cases: 14:05 plus 14 hours in
  // Kiritimati is 04:05 on March 4. Each name must be a known zone, since the lookup result is
  // dereferenced unchecked.
  for (const Case& c : {Case{"UTC", "2025-03-03 14:05"}, Case{"America/Sao_Paulo", "2025-03-03 11:05"},
                        Case{"Asia/Kolkata", "2025-03-03 19:35"}, Case{"Pacific/Kiritimati", "2025-03-04 04:05"}}) {
    EXPECT_EQ(formatDate(kMarch3, "yyyy-MM-dd HH:mm", *TimeZone::named(c.zone)), c.text) << c.zone;
  }
}

TEST(DateFormatting, KnowsOnlyRealZones) {
  EXPECT_FALSE(TimeZone::named("Mars/Olympus_Mons"));
  EXPECT_FALSE(TimeZone::named(""));
  EXPECT_EQ(TimeZone::named("Europe/Berlin")->identifier(), "Europe/Berlin");
  EXPECT_FALSE(TimeZone::current().identifier().empty());
}

TEST(DateFormatting, NumbersOutsideTheCalendarStillGiveAText) {
  const TimeZone utc = TimeZone::utc();
  // NaN gives the same text as 0 seconds, the reference date itself.
  EXPECT_EQ(formatDate(std::numeric_limits<double>::quiet_NaN(), "yyyy-MM-dd HH:mm", utc), "2001-01-01 00:00");
  EXPECT_FALSE(formatDate(std::numeric_limits<double>::infinity(), "yyyy", utc).empty());
  EXPECT_FALSE(formatDate(-1e300, "yyyy", utc).empty());
}

}  // namespace
}  // namespace tovrin::foundation
