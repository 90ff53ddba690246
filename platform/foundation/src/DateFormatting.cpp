/*
 * Formats instants, given in seconds from a reference date, as text through ICU. The Gregorian
 * calendar and the en_US_POSIX locale are fixed, so the text does not follow the user's regional
 * settings. A TimeZone is made from an identifier, which formatDate turns into an ICU zone again
 * on each call.
 */
#include "foundation/DateFormatting.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "foundation/Dates.h"

namespace tovrin::foundation {
namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// ICU's calendars hold about ±5.8 million years; this stays well inside.
constexpr double kLargestMillis = 1.0e17;

UDate icuDate(double secondsSinceReferenceDate) {
  // std::clamp would let NaN through, as its comparisons are false, so NaN becomes the reference
  // date first; infinities end at the limits.
  if (std::isnan(secondsSinceReferenceDate)) secondsSinceReferenceDate = 0;
  const double millis = (secondsSinceReferenceDate + kReferenceDateOffset) * 1000.0;
  return std::clamp(millis, -kLargestMillis, kLargestMillis);
}

}  // namespace

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(identifier)));
  // For an identifier it cannot resolve, createTimeZone returns the unknown zone rather than null.
  if (*zone == icu::TimeZone::getUnknown()) return std::nullopt;
  return TimeZone(std::string(identifier));
}

TimeZone TimeZone::utc() { return TimeZone("UTC"); }

TimeZone TimeZone::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  zone->getID(id);
  std::string identifier;
  id.toUTF8String(identifier);
  if (*zone == icu::TimeZone::getUnknown() || identifier.empty()) return utc();
  return TimeZone(std::move(identifier));
}

std::string formatDate(double secondsSinceReferenceDate, std::string_view pattern, const TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale posix("en_US_POSIX");
  auto calendar = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(unicode(zone.identifier())), posix, status);
  icu::SimpleDateFormat formatter(unicode(pattern), posix, status);
  // ICU calls return early once status holds a failure, so one test covers both constructors.
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("Date formatting is unavailable: ") + u_errorName(status));
  }
  // The formatter takes ownership and deletes the calendar, hence release().
  formatter.adoptCalendar(calendar.release());
  icu::UnicodeString text;
  formatter.format(icuDate(secondsSinceReferenceDate), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tovrin::foundation
