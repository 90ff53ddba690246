/*
 * Builds, labels and stores the description of where a call came from. A new origin goes through
 * make, which cleans the raw meeting title with normalizeTitle, while fromJson takes a stored
 * title as it is. displayLabel names the service, and recordingTitle puts the date before that
 * label and the meeting, if there is one, after it.
 */
#include "core/CallOrigin.h"

#include "RecordCoding.h"
#include "TitleDate.h"
#include "core/CallOriginDetector.h"
#include "foundation/Unicode.h"

namespace tovrin::core {

using foundation::Json;

namespace {

constexpr std::size_t kMeetingTitleLimit = 160;

// Where a meeting title is cut into words: white space, line breaks and the
// control and format characters.
bool separatesWords(char32_t c) {
  return foundation::isWhitespace(c) || foundation::isNewline(c) || foundation::isControlOrFormat(c);
}

}  // namespace

CallOrigin CallOrigin::make(std::string appName, std::string bundleIdentifier, std::string service,
                            std::optional<std::string_view> meetingTitle, Date observedAt) {
  return CallOrigin{std::move(appName), std::move(bundleIdentifier), std::move(service),
                    meetingTitle ? normalizeTitle(*meetingTitle) : std::nullopt, observedAt, Evidence::likely};
}

// Turns each run of separators into one space and drops those at both ends: "  Sprint \t plan "
// becomes "Sprint plan". A text of separators alone gives nullopt.
std::optional<std::string> CallOrigin::normalizeTitle(std::string_view text) {
  // Titles come from other programs' windows, so invalid bytes are possible.
  const std::u32string characters = foundation::toUtf32(foundation::repairUtf8(text));
  std::u32string joined;
  bool pendingSpace = false;
  for (const char32_t c : characters) {
    if (separatesWords(c)) {
      // The space is only noted here and written before the next kept character, so a trailing run
      // adds nothing.
      pendingSpace = !joined.empty();
      continue;
    }
    if (pendingSpace) joined += U' ';
    pendingSpace = false;
    joined += c;
  }
  if (joined.empty()) return std::nullopt;
  return foundation::graphemePrefix(foundation::toUtf8(joined), kMeetingTitleLimit);
}

std::string CallOrigin::displayLabel() const {
  std::string label = service.empty() ? appName : service;
  // An appName "Safari" with the service "Zoom" gives "Zoom (Safari)".
  if (CallOriginDetector::isBrowser(bundleIdentifier) && !appName.empty()) label += " (" + appName + ")";
  return label;
}

std::string CallOrigin::recordingTitle(Date createdAt, const foundation::TimeZone& zone) const {
  std::string title = titleDate(createdAt, zone) + kTitleSeparator + displayLabel();
  if (meetingTitle) {
    // Trimmed here too because a title from fromJson has not been through normalizeTitle; a blank
    // one must not leave a dangling separator.
    const std::string meeting = foundation::trimWhitespaceAndNewlines(*meetingTitle);
    if (!meeting.empty()) title += kTitleSeparator + meeting;
  }
  return title;
}

Json CallOrigin::toJson() const {
  Json object{{"appName", appName},
              {"bundleIdentifier", bundleIdentifier},
              {"service", service},
              {"observedAt", observedAt.secondsSinceReferenceDate},
              {"evidence", "likely"}};
  coding::putIfPresent(object, "meetingTitle", meetingTitle);
  return object;
}

CallOrigin CallOrigin::fromJson(const Json& object) {
  CallOrigin origin{foundation::required<std::string>(object, "appName"),
                    foundation::required<std::string>(object, "bundleIdentifier"),
                    foundation::required<std::string>(object, "service"),
                    foundation::optional<std::string>(object, "meetingTitle"), coding::date(object, "observedAt"),
                    Evidence::likely};
  // "likely" is the one accepted value, which is why the origin above can be filled with
  // Evidence::likely beforehand.
  if (foundation::required<std::string>(object, "evidence") != "likely") {
    throw foundation::JsonError("The call evidence is not one this program knows.");
  }
  return origin;
}

}  // namespace tovrin::core
