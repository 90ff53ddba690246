/*
 * Runs the statistics and feedback facade through launches of the app against a test server and a
 * settings file, and checks both what arrives and what stays stored. The facade changes its stored
 * choices and markers at once, but queues its sending work on a chain that needs the event loop.
 * Tests therefore wait for the chain to finish before looking at the client's queue, and for a
 * request count before looking at the server. Launches within one test share the settings file,
 * which is how one run learns how the previous one ended.
 */
#include "ui/TovrinSignals.h"

#include <gtest/gtest.h>

#include <csignal>

#include <QWidget>

#include "ExecAfterSignal.h"
#include "UiTestSupport.h"
#include "foundation/Uuid.h"
#include "ui/TerminationSignals.h"

namespace tovrin::ui {
namespace {

using telemetry::TovrinEvent;
using tovrin::testing::Launch;
using tovrin::testing::launch;
using tovrin::testing::notebooksInfo;
using tovrin::testing::processUntil;
using tovrin::testing::StatisticsServer;
using tovrin::testing::TemporaryFolder;
using Json = nlohmann::json;

// Set to true while a run with statistics on is active and removed when it ends in order. Finding
// it at the next start means the previous run did not end properly.
constexpr const char* kMarker = "tovrin.session.active.v1.app.tovrin.notebooks";
// Holds the build number an update is expected to bring. A start under that same build reports the
// update as installed.
constexpr const char* kPending = "tovrin.update.pending.v1.app.tovrin.notebooks";

class TovrinSignalsTest : public ::testing::Test {
 protected:
  // Every launch opens the same storeFile, so a second launch in a test sees the markers, choices
  // and identifier the first one left.
  Launch launchBuild(const std::string& build = "57") {
    return launch(storeFile, notebooksInfo(&server, build), &server);
  }
  Launch launchUnconfigured() { return launch(storeFile, notebooksInfo(nullptr), nullptr); }

  // The events the server received, as (name, installation identifier).
  std::vector<std::pair<std::string, std::string>> received() const {
    std::vector<std::pair<std::string, std::string>> events;
    for (const auto& request : server.requests()) {
      const auto body = request.json();
      events.emplace_back(body.value("name", ""), body["metadata"].value("installation_id", ""));
    }
    return events;
  }

  std::vector<std::string> receivedNames() const {
    std::vector<std::string> names;
    for (const auto& [name, id] : received()) names.push_back(name);
    return names;
  }

  // Lets the event loop run the chain until the server has `count` requests.
  bool receive(std::size_t count) {
    // The count is a minimum. Surplus requests do not fail here; they show up when a test compares
    // the full list afterwards.
    return processUntil([&] { return server.requests().size() >= count; });
  }

  // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper: the
  // calling test carries on.
  static void finishChain(TovrinSignals& facade) {
    ASSERT_TRUE(processUntil([&] { return !facade.hasPendingOperations(); }));
  }

  StatisticsServer server;
  TemporaryFolder folder;
  std::filesystem::path storeFile = folder / "app.tovrin.notebooks.json";
};

// The counts are running totals. The first launch sends one event; the second adds app.opened,
// app.uncleanexit and update.installed, making 4, and its repeated start() adds nothing. It ends
// in order, so the third launch adds a single app.opened, making 5.
TEST_F(TovrinSignalsTest, AnUncleanExitAndAnInstalledUpdateAreEachReportedOnce) {
  {
    auto first = launchBuild("57");
    first.facade->start();
    first.facade->recordPendingUpdate("58");
    ASSERT_TRUE(receive(1));
    // The run ends without the will-terminate notification, as in a crash.
  }
  {
    auto second = launchBuild("58");
    second.facade->start();
    second.facade->start();
    ASSERT_TRUE(receive(4));
    second.facade->applicationWillTerminate();
    EXPECT_EQ(second.defaults->value(kMarker), std::nullopt);
    EXPECT_EQ(second.defaults->value(kPending), std::nullopt);
  }
  {
    auto third = launchBuild("58");
    third.facade->start();
    ASSERT_TRUE(receive(5));
  }
  EXPECT_EQ(receivedNames(), (std::vector<std::string>{"app.opened", "app.opened", "app.uncleanexit",
                                                        "update.installed", "app.opened"}));
  // Read through a fresh UserDefaults, so the identifier must have reached the file. All three
  // launches must have sent this same one.
  const auto stored = settings::UserDefaults(storeFile).stringValue(TovrinSignals::kInstallationKey);
  ASSERT_TRUE(stored && foundation::Uuid::parse(*stored));
  for (const auto& [name, id] : received()) EXPECT_EQ(id, *stored) << name;
}

TEST_F(TovrinSignalsTest, WithStatisticsOffAtLaunchNothingIsQueuedAndTheUpdateMarkerStillGoes) {
  settings::UserDefaults previous(storeFile);
  previous.setBool("tovrin.usageConsent.v1", false);
  previous.setString(kPending, "57");
  auto run = launchBuild("57");
  EXPECT_FALSE(run.facade->enabled());
  // Both markers are set again after the launch, so their absence below is the work of start(),
  // whatever construction did with earlier values.
  run.defaults->setBool(kMarker, true);  // even a marker left behind is not reported
  run.defaults->setString(kPending, "57");
  run.facade->start();
  EXPECT_FALSE(run.facade->hasPendingOperations());
  EXPECT_EQ(run.client->queuedCount(), 0u);
  EXPECT_EQ(run.defaults->value(kMarker), std::nullopt);
  EXPECT_EQ(run.defaults->value(kPending), std::nullopt);
  EXPECT_EQ(run.defaults->value(TovrinSignals::kInstallationKey), std::nullopt);
}

TEST_F(TovrinSignalsTest, AnUnconfiguredBuildRemovesTheMarkersAndSendsNothing) {
  settings::UserDefaults previous(storeFile);
  previous.setBool(kMarker, true);
  previous.setString(kPending, "57");
  auto run = launchUnconfigured();
  EXPECT_FALSE(run.facade->configured());
  // Both markers are already gone before start() is called, so construction removes them when no
  // service is configured.
  EXPECT_EQ(run.defaults->value(kMarker), std::nullopt);
  EXPECT_EQ(run.defaults->value(kPending), std::nullopt);
  run.facade->start();
  run.facade->track(TovrinEvent::notebookQuery);
  EXPECT_FALSE(run.facade->hasPendingOperations());
  EXPECT_EQ(run.defaults->value(kMarker), std::nullopt);

  // Starts as true so that the false expected below can come only from the callback, while
  // answered tells that the callback ran at all.
  bool delivered = true;
  bool answered = false;
  run.facade->sendFeedback("Hello", false, [&](bool ok) {
    delivered = ok;
    answered = true;
  });
  ASSERT_TRUE(processUntil([&] { return answered; }));
  EXPECT_FALSE(delivered);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TovrinSignalsTest, TurningStatisticsOffDropsQueuedEventsAndTheIdentifier) {
  // With answers held back, the first event stays in flight and the next has to wait in the
  // client's queue, where the test can count it.
  server.hold();
  auto run = launchBuild();
  run.facade->start();
  run.facade->track(TovrinEvent::notebookQuery);
  // The chain covers handing events to the client, not their delivery, so it finishes although the
  // server has answered nothing yet.
  finishChain(*run.facade);
  ASSERT_TRUE(receive(1));  // "app.opened" is in flight, "notebook.query" waits
  EXPECT_EQ(run.client->queuedCount(), 1u);
  const auto firstId = run.defaults->stringValue(TovrinSignals::kInstallationKey);

  // The choice, identifier and marker change within this call, but the queue is emptied by the
  // chain, hence the wait before counting it.
  run.facade->setUsageEnabled(false);
  EXPECT_EQ(run.defaults->boolValue("tovrin.usageConsent.v1"), false);
  EXPECT_EQ(run.defaults->value(TovrinSignals::kInstallationKey), std::nullopt);
  EXPECT_EQ(run.defaults->value(kMarker), std::nullopt);
  finishChain(*run.facade);
  EXPECT_EQ(run.client->queuedCount(), 0u);
  // Released only after the queue is empty; otherwise the answer could let the waiting
  // notebook.query go out.
  server.release();

  run.facade->setUsageEnabled(true);
  const auto secondId = run.defaults->stringValue(TovrinSignals::kInstallationKey);
  ASSERT_TRUE(secondId);
  EXPECT_NE(secondId, firstId);
  EXPECT_EQ(run.defaults->value(kMarker), Json(true));
  finishChain(*run.facade);
  ASSERT_TRUE(receive(2));
  // Ends the run before the comparison, so nothing more can be sent while the received list is
  // checked.
  run = {};
  EXPECT_EQ(received(), (std::vector<std::pair<std::string, std::string>>{{"app.opened", *firstId},
                                                                          {"app.opened", *secondId}}));
}

TEST_F(TovrinSignalsTest, AQuickOnAndOffBeforeTheChainRunsSendsNothing) {
  settings::UserDefaults(storeFile).setBool("tovrin.usageConsent.v1", false);
  auto run = launchBuild();
  run.facade->start();
  // No event loop runs between the two calls, so the work queued by "on" must notice that "off"
  // has followed by the time it executes.
  run.facade->setUsageEnabled(true);
  run.facade->setUsageEnabled(false);
  finishChain(*run.facade);
  EXPECT_EQ(run.client->queuedCount(), 0u);

  // A later "on" is the only thing that reaches the service.
  run.facade->setUsageEnabled(true);
  finishChain(*run.facade);
  ASSERT_TRUE(receive(1));
  const auto id = run.defaults->stringValue(TovrinSignals::kInstallationKey);
  run = {};
  EXPECT_EQ(received(), (std::vector<std::pair<std::string, std::string>>{{"app.opened", *id}}));
}

// The first request was built before the change and carries location_opt_in true. The waiting
// notebook.query is dropped, so the second request is update.found, which carries false.
TEST_F(TovrinSignalsTest, ChangingTheCityChoiceDropsQueuedEventsAndChangesTheFlag) {
  server.hold();
  auto run = launchBuild();
  run.facade->start();
  run.facade->track(TovrinEvent::notebookQuery);
  finishChain(*run.facade);
  ASSERT_TRUE(receive(1));
  EXPECT_EQ(run.client->queuedCount(), 1u);

  run.facade->setLocationEnabled(false);
  EXPECT_EQ(run.defaults->boolValue("tovrin.cityConsent.v1"), false);
  finishChain(*run.facade);
  EXPECT_EQ(run.client->queuedCount(), 0u);
  server.release();

  run.facade->track(TovrinEvent::updateFound);
  finishChain(*run.facade);
  ASSERT_TRUE(receive(2));
  run = {};
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].json()["metadata"]["location_opt_in"], true);
  EXPECT_EQ(requests[1].json()["name"], "update.found");
  EXPECT_EQ(requests[1].json()["metadata"]["location_opt_in"], false);
}

TEST_F(TovrinSignalsTest, InstallationIdentifierKeepsAValidTextAndReplacesAnInvalidOne) {
  auto run = launchBuild();
  run.defaults->setString(TovrinSignals::kInstallationKey, "0f8b3c2e-6a61-4b7c-9d2a-2c9e4e1b7a10");
  EXPECT_EQ(run.facade->installationIdentifier(), "0f8b3c2e-6a61-4b7c-9d2a-2c9e4e1b7a10");
  // One value is text that does not parse and the other is not text at all. Both must be replaced,
  // and the new identifier stored. The valid one above keeps its lower-case spelling.
  for (const Json& invalid : {Json("not-a-uuid"), Json(42)}) {
    run.defaults->setValue(TovrinSignals::kInstallationKey, invalid);
    const auto made = run.facade->installationIdentifier();
    ASSERT_TRUE(foundation::Uuid::parse(made));
    EXPECT_EQ(made, foundation::Uuid::parse(made)->string());  // upper-case canonical form
    EXPECT_EQ(run.defaults->stringValue(TovrinSignals::kInstallationKey), made);
  }
}

TEST_F(TovrinSignalsTest, AppDetailsDescribeTheRunningApplication) {
  auto run = launchBuild();
  // The release joins the version with the build number, here the default 57 of launchBuild.
  EXPECT_EQ(run.facade->appDetails(),
            "App: app.tovrin.notebooks\nRelease: 1.4.2+57\nLinux: 6.1.0\nArchitecture: x86_64\n"
            "Memory class: up_to_16GB");
  EXPECT_EQ(run.facade->appName(), "Tovrin Notebooks");
}

// The height is the screen height less 100, kept between 360 and 520: 560 gives 460, 400 would
// give 300 and is raised to 360, and 1000 is cut to 520. An unknown screen height gives the full
// 520.
TEST(TovrinSignalsWindow, ContentHeightFollowsTheScreen) {
  const std::pair<std::optional<int>, int> cases[] = {
      {400, 360}, {460, 360}, {560, 460}, {620, 520}, {1000, 520}, {std::nullopt, 520}};
  for (const auto& [screen, height] : cases) EXPECT_EQ(TovrinSignals::feedbackContentHeight(screen), height);
}

TEST_F(TovrinSignalsTest, TheFeedbackWindowIsMadeOnceAndTakesTheReportType) {
  auto run = launchBuild();
  run.facade->showSupportWindow(true);
  QWidget* window = run.facade->supportWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Feedback");
  EXPECT_EQ(window->width(), 520);
  // The exact height depends on the screen the test runs on, so only the limits are checked.
  EXPECT_GE(window->height(), 360);
  EXPECT_LE(window->height(), 520);
  EXPECT_TRUE(run.facade->feedbackIsBug());
  window->close();
  run.facade->showSupportWindow(false);
  // Closing merely hides the window. The same object comes back, now switched to the other report
  // type.
  EXPECT_EQ(run.facade->supportWindow(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(run.facade->feedbackIsBug());
}

TEST_F(TovrinSignalsTest, ATerminationSignalQuitsNormallyAndRemovesTheSessionMarker) {
  auto run = launchBuild();
  run.facade->start();
  EXPECT_EQ(run.defaults->value(kMarker), Json(true));
  // Must come before the signal is raised, since the default action of SIGTERM would end the test
  // process. The result 0 shows that the event loop was left normally, and the marker goes without
  // the test calling applicationWillTerminate() itself.
  TerminationSignals::quitOn(tovrin::testing::application());
  EXPECT_EQ(tovrin::testing::execAfterRaising(SIGTERM), 0);
  EXPECT_EQ(run.defaults->value(kMarker), std::nullopt);
}

}  // namespace
}  // namespace tovrin::ui
