// Whether one running application is in a call or meeting of a known
// service, from what its host observed: the application's name and bundle
// identifier, two activity conditions the host established, and the titles
// of its windows. Pure: no state, no input or output, never fails.
//
// Native meeting applications are known by their bundle identifiers; in six
// web browsers the window titles are searched for Google Meet, Microsoft
// Teams, Zoom and Webex meetings. Every origin made here is `likely`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CallOrigin.h"
#include "core/Date.h"

namespace tovrin::core {

struct CallOriginDetector {
  struct TitleMatch {
    std::string service;
    std::optional<std::string> meetingTitle;  // absent for a title that names no meeting

    friend bool operator==(const TitleMatch&, const TitleMatch&) = default;
  };

  // An origin only when both conditions hold and the application is a
  // native meeting application (Zoom, Teams and Webex count without a
  // matching title) or a browser whose titles match exactly one web service.
  // The meeting title is set only when every match names the same meeting.
  static std::optional<CallOrigin> detect(const std::string& appName, const std::string& bundleIdentifier,
                                          bool firstCondition, bool secondCondition,
                                          const std::vector<std::string>& windowTitles, Date observedAt);

  // The service's window-title rules applied to one title (exact,
  // case-sensitive): a generic title, then the prefixes, then the suffixes.
  // A service without rules gives no match.
  static std::optional<TitleMatch> matchTitle(std::string_view title, std::string_view service);

  // One of the six browsers whose window titles are searched.
  static bool isBrowser(std::string_view bundleIdentifier);
};

}  // namespace tovrin::core
