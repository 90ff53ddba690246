#include "telemetry/TelemetryPreferences.h"

namespace tovrin::telemetry {
namespace {

bool readChoice(const settings::UserDefaults& defaults, const char* key) {
  const auto stored = defaults.value(key);
  if (!stored) return true;
  return stored->is_boolean() && stored->get<bool>();
}

}  // namespace

TelemetryPreferences TelemetryPreferences::load(const settings::UserDefaults& defaults) {
  return {.usage = readChoice(defaults, kUsageKey), .city = readChoice(defaults, kCityKey)};
}

}  // namespace tovrin::telemetry
