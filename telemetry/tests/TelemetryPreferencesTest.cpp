#include "telemetry/TelemetryPreferences.h"

#include <gtest/gtest.h>

#include "TemporaryFolder.h"

namespace tovrin::telemetry {
namespace {

using Json = settings::UserDefaults::Json;

struct PreferenceCase {
  const char* name;
  std::optional<Json> usage;  // nullopt: the key is absent
  std::optional<Json> city;
  TelemetryPreferences expected;
  bool effectiveCity;
};

TEST(TelemetryPreferences, ReadTheTwoConsentKeys) {
  const PreferenceCase cases[] = {
      {"first launch", std::nullopt, std::nullopt, {true, true}, true},
      {"usage off", false, std::nullopt, {false, true}, false},
      {"city off", true, false, {true, false}, false},
      {"both true", true, true, {true, true}, true},
      {"a text in place of a Boolean", "true", "yes", {false, false}, false},
      {"a number in place of a Boolean", 1, true, {false, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tovrin::testing::TemporaryFolder folder;
    settings::UserDefaults defaults(folder / "defaults.json");
    if (c.usage) defaults.setValue("tovrin.usageConsent.v1", *c.usage);
    if (c.city) defaults.setValue("tovrin.cityConsent.v1", *c.city);
    const auto preferences = TelemetryPreferences::load(defaults);
    EXPECT_EQ(preferences, c.expected);
    EXPECT_EQ(preferences.effectiveCity(), c.effectiveCity);
  }
}

}  // namespace
}  // namespace tovrin::telemetry
