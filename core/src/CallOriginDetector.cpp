/*
 * Decides from an application's bundle identifier and window titles whether a call is going on,
 * and in which service. detect first requires both host conditions, then takes one of two paths: a
 * native application fixes the service by its identifier, while a browser must show it through its
 * titles. Both paths run the titles through matchTitle, whose rules are looked up by service name,
 * and collect the matches. The meeting is named only if all those matches agree, and
 * CallOrigin::make builds the result. The tables are constant, so no state is carried from one
 * detection to the next.
 */
#include "core/CallOriginDetector.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "foundation/Unicode.h"

namespace tovrin::core {
namespace {

using TitleMatch = CallOriginDetector::TitleMatch;

struct TitleRules {
  std::vector<std::string_view> generic;   // show a call without naming it
  std::vector<std::string_view> prefixes;  // the rest of the title names the meeting
  std::vector<std::string_view> suffixes;
};

constexpr std::string_view kGoogleMeet = "Google Meet";
constexpr std::string_view kMeetCodePrefix = "Meet - ";

// The service names here must be spelled exactly like the keys of titleRules and the names in
// countsWithoutTitle. A mismatch would not fail to compile; the service's titles would simply stop
// matching.
const std::map<std::string_view, std::string_view>& nativeServices() {
  static const std::map<std::string_view, std::string_view> table{
      {"us.zoom.xos", "Zoom"},
      {"com.microsoft.teams", "Microsoft Teams"},
      {"com.microsoft.teams2", "Microsoft Teams"},
      {"com.cisco.webexmeetingsapp", "Webex"},
      {"com.cisco.webexteams", "Webex"},
      {"com.apple.FaceTime", "FaceTime"},
      {"com.tinyspeck.slackmacgap", "Slack"},
      {"net.whatsapp.WhatsApp", "WhatsApp"},
  };
  return table;
}

constexpr std::array<std::string_view, 6> kBrowsers{"com.apple.Safari",      "com.google.Chrome",
                                                    "com.microsoft.edgemac", "org.mozilla.firefox",
                                                    "com.brave.Browser",     "company.thebrowser.Browser"};

// Tried against browser titles, in this order.
constexpr std::array<std::string_view, 4> kWebServices{"Google Meet", "Microsoft Teams", "Zoom", "Webex"};

// Native applications of these services are in a call whenever the host's
// conditions hold; the others need a window title that shows the call.
bool countsWithoutTitle(std::string_view service) {
  return service == "Zoom" || service == "Microsoft Teams" || service == "Webex";
}

// Comparison with these texts is exact and case-sensitive. The prefixes and suffixes include the
// spaces around the dash, so "Zoom Meeting-Plan" fits none of them.
const std::map<std::string_view, TitleRules>& titleRules() {
  static const std::map<std::string_view, TitleRules> rules{
      {"Google Meet", {{}, {"Meet - "}, {" - Google Meet"}}},
      {"Zoom", {{"Zoom Meeting", "Zoom Webinar"}, {"Zoom Meeting - "}, {" - Zoom Meeting"}}},
      {"Microsoft Teams",
       {{"Microsoft Teams meeting", "Meeting | Microsoft Teams"},
        {"Microsoft Teams Meeting - "},
        {" - Microsoft Teams Meeting"}}},
      {"Webex", {{"Webex Meeting", "Cisco Webex Meetings"}, {"Webex Meeting - "}, {" - Webex Meeting"}}},
      {"Slack", {{"Huddle"}, {"Huddle - "}, {" - Slack Huddle"}}},
      {"WhatsApp", {{"Voice call", "Video call"}, {"Voice call - ", "Video call - "}, {}}},
      {"FaceTime",
       {{"FaceTime call", "FaceTime Video", "FaceTime Audio"},
        {"FaceTime call - ", "FaceTime Video - ", "FaceTime Audio - "},
        {}}},
  };
  return rules;
}

// "abc-defg-hij": the whole text, lower-case ASCII letters only.
bool isMeetCode(std::string_view text) {
  // The length test comes first, so the fixed positions 3 and 8 are always within the text.
  if (text.size() != 12 || text[3] != '-' || text[8] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 3 || i == 8) continue;
    if (text[i] < 'a' || text[i] > 'z') return false;
  }
  return true;
}

std::vector<std::string> preparedTitles(const std::vector<std::string>& windowTitles) {
  // The set removes repeated titles and puts the rest in byte order, so the result does not depend
  // on the order of the windows.
  std::set<std::string> titles;
  for (const std::string& title : windowTitles) {
    std::string trimmed = foundation::trimWhitespaceAndNewlines(title);
    if (!trimmed.empty()) titles.insert(std::move(trimmed));
  }
  return {titles.begin(), titles.end()};
}

// The meeting title only when every match names one and the same meeting.
std::optional<std::string> agreedMeetingTitle(const std::vector<TitleMatch>& matches) {
  std::optional<std::string> agreed;
  for (const TitleMatch& match : matches) {
    // A match without a name also prevents agreement: "Zoom Meeting" next to "Zoom Meeting - Plan"
    // gives no meeting title.
    if (!match.meetingTitle) return std::nullopt;
    if (agreed && *agreed != *match.meetingTitle) return std::nullopt;
    agreed = match.meetingTitle;
  }
  return agreed;
}

}  // namespace

bool CallOriginDetector::isBrowser(std::string_view bundleIdentifier) {
  return std::find(kBrowsers.begin(), kBrowsers.end(), bundleIdentifier) != kBrowsers.end();
}

// Tries the generic titles, then the prefixes, then the suffixes, and the first hit wins. For
// Zoom, "Zoom Meeting" matches without a name, and both "Zoom Meeting - Plan" and "Plan - Zoom
// Meeting" name the meeting "Plan". A service without rules gives nullopt.
std::optional<TitleMatch> CallOriginDetector::matchTitle(std::string_view title, std::string_view service) {
  const auto found = titleRules().find(service);
  if (found == titleRules().end()) return std::nullopt;
  const TitleRules& rules = found->second;
  const std::string serviceName(service);
  if (std::find(rules.generic.begin(), rules.generic.end(), title) != rules.generic.end()) {
    return TitleMatch{serviceName, std::nullopt};
  }
  for (const std::string_view prefix : rules.prefixes) {
    if (!title.starts_with(prefix)) continue;
    std::string rest = foundation::trimWhitespaceAndNewlines(title.substr(prefix.size()));
    // After "Meet - " only a meeting code counts, as in "Meet - abc-defg-hij". Other titles go on
    // to the suffix rules, so "Meet - Weekly" alone is no match.
    if (service == kGoogleMeet && prefix == kMeetCodePrefix && !isMeetCode(rest)) continue;
    if (!rest.empty()) return TitleMatch{serviceName, std::move(rest)};
  }
  for (const std::string_view suffix : rules.suffixes) {
    if (!title.ends_with(suffix)) continue;
    std::string rest = foundation::trimWhitespaceAndNewlines(title.substr(0, title.size() - suffix.size()));
    // A title that is nothing but the suffix names no meeting and is not a match.
    if (!rest.empty()) return TitleMatch{serviceName, std::move(rest)};
  }
  return std::nullopt;
}

std::optional<CallOrigin> CallOriginDetector::detect(const std::string& appName, const std::string& bundleIdentifier,
                                                     bool firstCondition, bool secondCondition,
                                                     const std::vector<std::string>& windowTitles,
                                                     Date observedAt) {
  if (!firstCondition || !secondCondition) return std::nullopt;
  const std::vector<std::string> titles = preparedTitles(windowTitles);
  std::string service;
  std::vector<TitleMatch> matches;
  if (const auto native = nativeServices().find(bundleIdentifier); native != nativeServices().end()) {
    service = native->second;
    for (const std::string& title : titles) {
      if (auto match = matchTitle(title, service)) matches.push_back(std::move(*match));
    }
    // Zoom, Microsoft Teams and Webex go on without a matching title and give an origin with no
    // meeting title. For Slack, WhatsApp and FaceTime an open application alone is not enough.
    if (matches.empty() && !countsWithoutTitle(service)) return std::nullopt;
  } else if (isBrowser(bundleIdentifier)) {
    // Counts distinct services, not matches: two Zoom tabs still leave one service, though their
    // differing meeting names would cancel the meeting title.
    std::set<std::string> services;
    for (const std::string& title : titles) {
      for (const std::string_view web : kWebServices) {
        if (auto match = matchTitle(title, web)) {
          services.insert(match->service);
          matches.push_back(std::move(*match));
        }
      }
    }
    // No meeting, or tabs of two services at once: which one is recorded
    // cannot be told.
    if (services.size() != 1) return std::nullopt;
    service = *services.begin();
  } else {
    return std::nullopt;
  }
  const std::optional<std::string> meeting = agreedMeetingTitle(matches);
  // The view points into the local meeting, which outlives the call; make stores a normalized
  // string of its own.
  return CallOrigin::make(appName, bundleIdentifier, std::move(service),
                          meeting ? std::optional<std::string_view>(*meeting) : std::nullopt, observedAt);
}

}  // namespace tovrin::core
