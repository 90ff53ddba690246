// Dates written for people, with ICU: a fixed pattern, the "en_US_POSIX"
// locale and the Gregorian calendar, in a time zone the caller names, so the
// same moment gives the same text on every machine whatever its settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::foundation {

// A time zone that ICU knows, by its identifier ("Europe/Berlin", "UTC").
class TimeZone {
 public:
  // nullopt for an identifier ICU does not know.
  static std::optional<TimeZone> named(std::string_view identifier);
  static TimeZone utc();
  // The zone this machine is set to ($TZ, else /etc/localtime).
  static TimeZone current();

  const std::string& identifier() const { return identifier_; }

  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string identifier_;
};

// `secondsSinceReferenceDate` (seconds since 2001-01-01 00:00 UTC) written
// with an ICU date pattern such as "yyyy-MM-dd HH:mm". A moment outside what
// the calendar can hold is written as the nearest one it can; NaN is
// written as the reference date. Throws std::runtime_error only when ICU
// cannot load its calendar data.
std::string formatDate(double secondsSinceReferenceDate, std::string_view pattern, const TimeZone& zone);

}  // namespace tovrin::foundation
