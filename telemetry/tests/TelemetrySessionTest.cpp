#include "telemetry/TelemetrySession.h"

#include <gtest/gtest.h>

#include <memory>

#include "TemporaryFolder.h"

namespace tovrin::telemetry {
namespace {

using Json = settings::UserDefaults::Json;
constexpr const char* kMarker = "tovrin.session.active.v1.app.tovrin.notebooks";
constexpr const char* kPending = "tovrin.update.pending.v1.app.tovrin.notebooks";

// Each "launch" is a new session object over the same persistent store, as a
// new process would make.
class TelemetrySessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<settings::UserDefaults> store() {
    return std::make_shared<settings::UserDefaults>(folder / "app.tovrin.notebooks.json");
  }
  TelemetrySession launch() { return TelemetrySession(store(), "app.tovrin.notebooks"); }

  tovrin::testing::TemporaryFolder folder;
};

TEST_F(TelemetrySessionTest, KeysFollowTheApplicationId) {
  auto session = launch();
  EXPECT_EQ(session.markerKey(), kMarker);
  EXPECT_EQ(session.updateKey(), kPending);
}

TEST_F(TelemetrySessionTest, StoredMarkerValuesReportAnUncleanExitOnlyForBooleanTrue) {
  const std::pair<std::optional<Json>, bool> cases[] = {
      {std::nullopt, false}, {true, true}, {false, false}, {"true", false}, {1, false},
  };
  for (const auto& [stored, unclean] : cases) {
    SCOPED_TRACE(stored ? stored->dump() : "absent");
    auto defaults = store();
    defaults->remove(kMarker);
    if (stored) defaults->setValue(kMarker, *stored);
    TelemetrySession session(defaults, "app.tovrin.notebooks");
    EXPECT_EQ(session.begin(true), unclean);
    EXPECT_EQ(defaults->value(kMarker), Json(true));
  }
}

TEST_F(TelemetrySessionTest, ACrashIsReportedOnceAndANormalEndIsNot) {
  EXPECT_FALSE(launch().begin(true));  // first launch; "crashes": end() is never called
  {
    auto second = launch();
    EXPECT_TRUE(second.begin(true));
    second.end();
  }
  EXPECT_FALSE(launch().begin(true));
}

TEST_F(TelemetrySessionTest, BeginWithStatisticsOffRemovesBothMarkers) {
  store()->setBool(kMarker, true);
  store()->setString(kPending, "57");
  auto session = launch();
  EXPECT_FALSE(session.begin(false));
  EXPECT_EQ(store()->value(kMarker), std::nullopt);
  EXPECT_EQ(store()->value(kPending), std::nullopt);
  EXPECT_FALSE(launch().begin(true));  // the crash of a run without statistics is never reported
}

TEST_F(TelemetrySessionTest, BeginRunsOncePerProcess) {
  auto session = launch();
  EXPECT_FALSE(session.begin(true));
  session.end();
  store()->setBool(kMarker, true);
  EXPECT_FALSE(session.begin(true));
  EXPECT_FALSE(session.begin(false));
  EXPECT_EQ(store()->value(kMarker), Json(true));  // the second begin wrote nothing
}

TEST_F(TelemetrySessionTest, SetEnabledWritesTheMarkerOnlyAfterBegin) {
  auto session = launch();
  session.setEnabled(true);
  EXPECT_EQ(store()->value(kMarker), std::nullopt);
  session.begin(false);
  session.setEnabled(true);
  EXPECT_EQ(store()->value(kMarker), Json(true));
  session.recordPendingUpdate("58");
  session.setEnabled(false);
  EXPECT_EQ(store()->value(kMarker), std::nullopt);
  EXPECT_EQ(store()->value(kPending), std::nullopt);
}

TEST_F(TelemetrySessionTest, VersionRule) {
  const std::pair<std::string, bool> cases[] = {
      {"57", true},        {"1.4.2", true},  {"0", true},    {std::string(64, '1'), true},
      {"1.4.2b", false},   {"1..2", false},  {"", false},    {std::string(65, '1'), false},
      {".1", false},       {"1.", false},    {"1.2 ", false}, {" 1.2", false},
      {"1,2", false},      {"\xd9\xa1", false},  // ARABIC-INDIC DIGIT ONE is not 0-9
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(TelemetrySession::isValidVersion(text), valid) << text;
}

TEST_F(TelemetrySessionTest, PendingUpdatesAreRecordedOnlyWhileEnabledAndValid) {
  auto session = launch();
  session.recordPendingUpdate("57");  // not begun: not enabled
  EXPECT_EQ(store()->value(kPending), std::nullopt);
  session.begin(true);
  for (const char* invalid : {"1.4.2b", "1..2", ""}) {
    session.recordPendingUpdate(invalid);
    EXPECT_EQ(store()->value(kPending), std::nullopt) << invalid;
  }
  session.recordPendingUpdate(std::string(65, '9'));
  EXPECT_EQ(store()->value(kPending), std::nullopt);
  session.recordPendingUpdate("1.4.2");
  EXPECT_EQ(store()->stringValue(kPending), "1.4.2");
  session.recordPendingUpdate("57");
  EXPECT_EQ(store()->stringValue(kPending), "57");
  session.clearPendingUpdate();
  EXPECT_EQ(store()->value(kPending), std::nullopt);
}

struct InstalledCase {
  const char* name;
  std::optional<Json> marker;
  const char* currentBuild;
  bool enabled;
  bool installed;
};

TEST_F(TelemetrySessionTest, AnInstalledUpdateIsRecognisedOnceAndTheMarkerAlwaysGoes) {
  const InstalledCase cases[] = {
      {"same build", "57", "57", true, true},
      {"same dotted build", "1.2.0", "1.2.0", true, true},
      {"1.2 against 1.2.0", "1.2", "1.2.0", true, false},
      {"another build", "56", "57", true, false},
      {"no marker", std::nullopt, "57", true, false},
      {"a number in place of a text", 57, "57", true, false},
      {"statistics off", "57", "57", false, false},
      {"current build invalid", "57b", "57b", true, false},
      {"current build empty", "", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto defaults = store();
    TelemetrySession session(defaults, "app.tovrin.notebooks");
    session.begin(true);
    session.setEnabled(c.enabled);
    defaults->remove(kPending);
    if (c.marker) defaults->setValue(kPending, *c.marker);
    EXPECT_EQ(session.consumeInstalledUpdate(c.currentBuild), c.installed);
    EXPECT_EQ(defaults->value(kPending), std::nullopt);
    EXPECT_FALSE(session.consumeInstalledUpdate(c.currentBuild));
  }
}

}  // namespace
}  // namespace tovrin::telemetry
