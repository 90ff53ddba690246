/*
 * Builds a recording's default title and updates the title when a call origin is attached or later
 * refined. Both updates replace the title only if it still equals the generated one, so a title
 * the user typed is kept.
 */
#include "TitleDate.h"
#include "core/Recording.h"
#include "foundation/Unicode.h"

namespace tovrin::core {

std::string Recording::defaultTitle(Date createdAt, const foundation::TimeZone& zone) {
  return titleDate(createdAt, zone) + kTitleSeparator + "Recording";
}

bool Recording::attachCallOrigin(const CallOrigin& origin, const foundation::TimeZone& zone) {
  // An origin is attached at most once; later details go through refineCallOrigin.
  if (callOrigin) return false;
  callOrigin = origin;
  if (title == defaultTitle(createdAt, zone)) title = origin.recordingTitle(createdAt, zone);
  return true;
}

bool Recording::refineCallOrigin(const CallOrigin& later, const foundation::TimeZone& zone) {
  if (!callOrigin) return false;
  // Only a later sighting of the same application and service may add a meeting title.
  if (callOrigin->bundleIdentifier != later.bundleIdentifier || callOrigin->service != later.service) return false;
  if (callOrigin->meetingTitle && !foundation::trimWhitespaceAndNewlines(*callOrigin->meetingTitle).empty()) {
    return false;
  }
  // Normalised as a detected title is, so a decoded or hand-made origin
  // cannot bring line breaks or control characters into the title.
  std::optional<std::string> meeting = later.meetingTitle ? CallOrigin::normalizeTitle(*later.meetingTitle)
                                                          : std::nullopt;
  if (!meeting) return false;
  // Must be computed before the meeting title changes, because the comparison below needs the
  // title the old origin would have produced.
  const std::string generatedTitle = callOrigin->recordingTitle(createdAt, zone);
  callOrigin->meetingTitle = std::move(meeting);
  if (title == generatedTitle) title = callOrigin->recordingTitle(createdAt, zone);
  return true;
}

}  // namespace tovrin::core
