// The call or meeting a recording was made in, as the recording file holds
// it.
#pragma once

#include <optional>
#include <string>

#include "core/Date.h"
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

  foundation::Json toJson() const;
  static CallOrigin fromJson(const foundation::Json& object);

  friend bool operator==(const CallOrigin&, const CallOrigin&) = default;
};

}  // namespace tovrin::core
