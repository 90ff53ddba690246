// The call or meeting a recording was made in, as the recording file holds
// it. CallOriginDetector makes origins; the recording-title rules name
// recordings after them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Date.h"
#include "foundation/DateFormatting.h"
#include "foundation/Json.h"

namespace tovrin::core {

struct CallOrigin {
  // How sure the detection is. Written as "likely"; any other text fails
  // decoding.
  enum class Evidence { likely };

  std::string appName;
  std::string bundleIdentifier;
  std::string service;  // "Zoom", "Google Meet", ...
  std::optional<std::string> meetingTitle;
  Date observedAt;
  Evidence evidence = Evidence::likely;

  // An origin from its parts, with the meeting title normalised (a title
  // that normalises to nothing is absent). Decoding keeps a stored title as
  // it is.
  static CallOrigin make(std::string appName, std::string bundleIdentifier, std::string service,
                         std::optional<std::string_view> meetingTitle, Date observedAt);

  // Every run of white space, line breaks and control or format characters
  // (Cc, Cf: a zero-width joiner too) becomes one space, the ends are
  // dropped, and at most the first 160 user-perceived characters are kept.
  // nullopt when nothing is left.
  static std::optional<std::string> normalizeTitle(std::string_view text);

  // The service, or the application's name when the service is empty; a
  // browser's name follows in parentheses: "Google Meet (Google Chrome)".
  std::string displayLabel() const;

  // "yyyy-MM-dd HH:mm · label · meeting title" for a recording created at
  // `createdAt`, the date in `zone`; the meeting title only when it is not
  // blank.
  std::string recordingTitle(Date createdAt, const foundation::TimeZone& zone) const;

  foundation::Json toJson() const;
  static CallOrigin fromJson(const foundation::Json& object);

  friend bool operator==(const CallOrigin&, const CallOrigin&) = default;
};

}  // namespace tovrin::core
