// The user's two statistics choices, as the application's user defaults keep
// them: "tovrin.usageConsent.v1" and "tovrin.cityConsent.v1". A missing key
// means on; a stored value that is not a Boolean means off.
#pragma once

#include "settings/UserDefaults.h"

namespace tovrin::telemetry {

struct TelemetryPreferences {
  static constexpr const char* kUsageKey = "tovrin.usageConsent.v1";
  static constexpr const char* kCityKey = "tovrin.cityConsent.v1";

  bool usage = true;  // share usage statistics
  bool city = true;   // let the service estimate the approximate city

  static TelemetryPreferences load(const settings::UserDefaults& defaults);

  // The city is sent only together with usage statistics.
  bool effectiveCity() const { return usage && city; }

  friend bool operator==(const TelemetryPreferences&, const TelemetryPreferences&) = default;
};

}  // namespace tovrin::telemetry
