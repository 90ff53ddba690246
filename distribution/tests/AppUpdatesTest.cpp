/*
 * Drives AppUpdates with a scripted updater and a statistics server, and plays the framework by
 * calling the delegate's callbacks directly. The tests cover the decision to start, the mirrored
 * settings, the wait of a held installation with its ways out, and the menu items and window.
 * Mirrored values arrive through the event loop, so a test runs processEvents() before it reads
 * them; the timer tests let real seconds pass.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QWidget>

#include "DistributionTestSupport.h"
#include "TemporaryFolder.h"

namespace tovrin::distribution {
namespace {

using namespace testing;
using updater::UpdateFailure;
using updater::UpdateItem;
using updater::UpdaterErrorCode;
using Json = nlohmann::json;

// The sentences are written out again here, so a change of wording in the controller fails a test.
constexpr const char* kNotPublished = "Updates are not published for this build yet.";
constexpr const char* kStarted = "Updates use the internet. App content is never included in update checks.";
constexpr const char* kWaiting = "Update ready. Waiting for active work to finish.";
constexpr const char* kPostponed = "Update installation postponed. You can check again when ready.";
constexpr const char* kNotInstalled = "The update was not installed. You can check for updates again.";
// The defaults key under which the version of an update about to install is found.
constexpr const char* kPendingMarker = "tovrin.update.pending.v1.app.tovrin.notebooks";

UpdateItem build58() {
  UpdateItem item;
  item.version = "58";
  return item;
}

// Made through UpdaterError so the failure carries the framework's own domain, which the
// controller compares.
UpdateFailure framework(UpdaterErrorCode code) { return updater::UpdaterError(code, "x").failure(); }

class AppUpdatesTest : public ::testing::Test {
 protected:
  // Replaces the controller of an earlier call; the folder and the statistics server stay, so
  // events of all controllers of one test add up.
  Controller& make(Json extra = Json::object(), std::function<void(ScriptedUpdater&)> prepare = {}) {
    controller_ = makeController(folder_ / "defaults.json", updateInfo(&server_, std::move(extra)), &server_,
                                 std::move(prepare));
    return *controller_;
  }
  // A controller that started its framework, with the mirrors delivered.
  AppUpdates& started(std::function<bool()> isBusy = [] { return false; }) {
    make();
    updates().start(std::move(isBusy));
    // Delivers the queued mirrorUpdater() calls; before this canCheck() is still false.
    QCoreApplication::processEvents();
    return updates();
  }
  AppUpdates& updates() const { return *controller_->updates; }
  // Used only after a start that created the updater, as the delegate is reached through it.
  updater::UpdaterDelegate& delegate() const { return *controller_->framework->delegate; }

  // The update events the statistics server has received, once it has
  // `expected` of them (or after 30 seconds).
  std::vector<std::string> updateEvents(std::size_t expected) {
    std::vector<std::string> names;
    processUntil([&] {
      names.clear();
      for (const auto& request : server_.requests()) {
        const std::string name = request.json().value("name", "");
        if (name.starts_with("update.")) names.push_back(name);
      }
      return names.size() >= expected;
    });
    return names;
  }

  // The controller is declared last and so destroyed first, while the folder and the server it was
  // given still exist.
  TemporaryFolder folder_;
  StatisticsServer server_;
  std::unique_ptr<Controller> controller_;
};

TEST_F(AppUpdatesTest, BuildsWithoutAValidFeedOrKeyNeverCreateTheUpdater) {
  const Json cases[] = {
      {{"TovrinUpdaterFeedURL", nullptr}},
      {{"TovrinUpdaterFeedURL", "http://updates.example.test/appcast.xml"}},
      {{"TovrinUpdaterFeedURL", "HTTPS://updates.example.test/appcast.xml"}},
      {{"TovrinUpdaterFeedURL", "https:///appcast.xml"}},
      {{"TovrinUpdaterFeedURL", "not a url at all"}},
      {{"TovrinUpdaterPublicEDKey", nullptr}},
      {{"TovrinUpdaterPublicEDKey", "not base64!"}},
      {{"TovrinUpdaterPublicEDKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="}},  // 31 bytes
      {{"TovrinUpdaterPublicEDKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},  // 33 bytes
  };
  for (const Json& extra : cases) {
    Controller& controller = make(extra);
    updates().start([] { return false; });
    EXPECT_EQ(controller.created, 0) << extra.dump();
    EXPECT_FALSE(updates().available());
    EXPECT_EQ(updates().message(), kNotPublished);
  }
}

TEST_F(AppUpdatesTest, ReviewBuildsNeverCreateTheUpdater) {
  for (const Json& extra : {Json{{"TovrinReviewLibrary", "/Reviews"}}, Json{{"CFBundleIdentifier", "app.tovrin.notebooks.review"}}}) {
    Controller& controller = make(extra);
    updates().start([] { return false; });
    EXPECT_EQ(controller.created, 0);
    EXPECT_EQ(updates().message(), "Updates are disabled in review builds.") << extra.dump();
  }
  // This test is narrower than the one for launch at login.
  make({{"CFBundleIdentifier", "app.tovrin.review.notebooks"}, {"TovrinReviewOther", "1"}});
  updates().start([] { return false; });
  // The word inside the identifier and a key that only begins alike do not count, so this build
  // does create its updater.
  EXPECT_EQ(controller_->created, 1);
}

TEST_F(AppUpdatesTest, StartingCreatesAndStartsTheUpdaterOnce) {
  AppUpdates& controller = started();
  ScriptedUpdater& framework = *controller_->framework;
  EXPECT_EQ(framework.starts, 1);
  EXPECT_EQ(framework.sendsSystemProfile, false);
  EXPECT_TRUE(controller.available());
  EXPECT_TRUE(controller.canCheck());
  EXPECT_TRUE(controller.automaticChecks());
  EXPECT_FALSE(controller.automaticDownloads());
  EXPECT_EQ(controller.message(), kStarted);

  // A second start only takes the new callback.
  bool asked = false;
  // The callback notes the call and answers busy, so the postponement below proves that the new
  // one is in use, not the idle one from started().
  controller.start([&] { return asked = true; });
  EXPECT_EQ(controller_->created, 1);
  EXPECT_EQ(framework.starts, 1);
  EXPECT_TRUE(delegate().shouldPostponeRelaunch([] {}));
  EXPECT_TRUE(asked);
}

TEST_F(AppUpdatesTest, AFailedStartIsReportedAndAnInstallationThatCanNotUpdateItselfIsNot) {
  make({}, [](ScriptedUpdater& f) { f.startError.emplace(UpdaterErrorCode::installationFailed, "The disk is full."); });
  updates().start([] { return false; });
  EXPECT_FALSE(updates().available());
  EXPECT_EQ(updates().message(), "Updates could not start: The disk is full.");
  EXPECT_EQ(updateEvents(1), std::vector<std::string>{"update.failed"});

  // A second controller in the same test: its start fails too, but the message stays as it was and
  // nothing is tracked.
  make({}, [](ScriptedUpdater& f) { f.startError.emplace(UpdaterErrorCode::installationNotWritable, "Not yours."); });
  updates().start([] { return false; });
  EXPECT_FALSE(updates().available());
  EXPECT_EQ(updates().message(), kNotPublished);
  // Waits for the facade to finish, so a second event, had one been sent, would be in the list.
  processUntil([&] { return !controller_->run.facade->hasPendingOperations(); });
  EXPECT_EQ(updateEvents(1), std::vector<std::string>{"update.failed"});  // still only the first one
}

TEST_F(AppUpdatesTest, ChecksAndSettingsGoToTheUpdaterAndTheMirrorsFollow) {
  AppUpdates& controller = started();
  ScriptedUpdater& framework = *controller_->framework;
  controller.checkForUpdates();
  EXPECT_EQ(framework.checks, 1);
  // Set on the script without telling the observer; the controller learns of it together with the
  // next setting.
  framework.canCheck = false;
  controller.setAutomaticDownloads(true);  // tells the observer
  EXPECT_FALSE(controller.automaticDownloads());  // delivered by the event loop
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller.automaticDownloads());
  EXPECT_FALSE(controller.canCheck());
  // The mirror now says no, so the controller stops the check before the updater hears of it and
  // the count stays at 1.
  controller.checkForUpdates();
  EXPECT_EQ(framework.checks, 1);
}

TEST_F(AppUpdatesTest, AnIdleHostInstallsAtOnce) {
  AppUpdates& controller = started([] { return false; });
  // False tells the framework to go on; the controller keeps no continuation and there is no wait.
  EXPECT_FALSE(delegate().shouldPostponeRelaunch([] {}));
  EXPECT_FALSE(controller.hasPendingInstallation());
}

TEST_F(AppUpdatesTest, ABusyHostIsAskedOnceASecondAndTheUpdateInstallsOnceWhenItIsIdle) {
  int asked = 0;
  bool busy = true;
  AppUpdates& controller = started([&] {
    ++asked;
    return busy;
  });
  int installs = 0;
  // Taken inside the continuation, because the order matters: the message must be set before the
  // install runs.
  QString messageAtInstall;
  EXPECT_TRUE(delegate().shouldPostponeRelaunch([&] {
    ++installs;
    messageAtInstall = controller.message();
  }));
  EXPECT_TRUE(controller.hasPendingInstallation());
  EXPECT_EQ(controller.message(), kWaiting);

  const auto begin = std::chrono::steady_clock::now();
  processUntil([&] { return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(2500); });
  EXPECT_EQ(installs, 0);
  // At 2.5 seconds the calls are the postponement and the passes at about 0, 1 and 2 seconds, 4 in
  // all; the bounds leave one either way for timing.
  EXPECT_GE(asked, 3);  // the postponement, then about once a second
  EXPECT_LE(asked, 5);
  busy = false;
  ASSERT_TRUE(processUntil([&] { return installs > 0; }));
  processUntil([&] { return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(4000); });
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(messageAtInstall, "Installing update…");
  EXPECT_FALSE(controller.hasPendingInstallation());
}

TEST_F(AppUpdatesTest, AnAbortWhilePendingEndsTheWaitAndInstallsNothing) {
  bool busy = true;
  AppUpdates& controller = started([&] { return busy; });
  int installs = 0;
  // The marker is written before the relaunch is asked for, so the abort has something to remove.
  delegate().willInstallUpdate(build58());
  EXPECT_EQ(controller_->run.defaults->stringValue(kPendingMarker), "58");
  ASSERT_TRUE(delegate().shouldPostponeRelaunch([&] { ++installs; }));
  delegate().didAbortWithError(framework(UpdaterErrorCode::installationCanceled));
  EXPECT_FALSE(controller.hasPendingInstallation());
  EXPECT_EQ(controller.message(), kPostponed);
  EXPECT_FALSE(controller_->run.defaults->value(kPendingMarker).has_value());
  // The host turns idle only after the abort. 1.5 seconds exceed the one-second interval, so a
  // timer still running would have installed by then.
  busy = false;
  const auto begin = std::chrono::steady_clock::now();
  processUntil([&] { return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(1500); });
  EXPECT_EQ(installs, 0);
}

TEST_F(AppUpdatesTest, AbortCodesCountOnlyFromTheFrameworksOwnDomain) {
  AppUpdates& controller = started();
  const struct {
    UpdateFailure failure;
    const char* message;
    bool recordsFailure;
  } cases[] = {
      {framework(UpdaterErrorCode::noUpdate), "You're up to date.", false},
      {framework(UpdaterErrorCode::installationCanceled), kPostponed, false},
      {framework(UpdaterErrorCode::installationDeferred), kPostponed, false},
      {{"another.domain", 1001, "x"}, kNotInstalled, true},
      {{"another.domain", 4007, "x"}, kNotInstalled, true},
      {framework(UpdaterErrorCode::signatureInvalid), kNotInstalled, true},
  };
  // Ends at 3: the two failures from another domain and the invalid signature.
  std::size_t failures = 0;
  for (const auto& test : cases) {
    delegate().didAbortWithError(test.failure);
    EXPECT_EQ(controller.message(), test.message) << test.failure.domain << " " << test.failure.code;
    failures += test.recordsFailure;
  }
  EXPECT_EQ(updateEvents(failures), std::vector<std::string>(failures, "update.failed"));
}

TEST_F(AppUpdatesTest, AFinishedCycleEndsAWaitAndSaysSoOnlyWithoutAnError) {
  AppUpdates& controller = started([] { return true; });
  ASSERT_TRUE(delegate().shouldPostponeRelaunch([] {}));
  delegate().didFinishUpdateCycle(std::nullopt);
  EXPECT_FALSE(controller.hasPendingInstallation());
  EXPECT_EQ(controller.message(), kPostponed);

  delegate().didAbortWithError(framework(UpdaterErrorCode::noUpdate));
  ASSERT_TRUE(delegate().shouldPostponeRelaunch([] {}));
  // With a failure the wait ends but the sentence is left alone, so it still reads as the
  // postponement set it.
  delegate().didFinishUpdateCycle(framework(UpdaterErrorCode::downloadFailed));
  EXPECT_FALSE(controller.hasPendingInstallation());
  EXPECT_EQ(controller.message(), kWaiting);
  delegate().didFinishUpdateCycle(std::nullopt);  // nothing pending
  EXPECT_EQ(controller.message(), kWaiting);
}

TEST_F(AppUpdatesTest, FoundAndDownloadedUpdatesAreRecordedAndTheMarkerComesBeforeTheRelaunch) {
  started([] { return false; });
  delegate().didFindValidUpdate(build58());
  delegate().didDownloadUpdate(build58());
  delegate().willInstallUpdate(build58());
  std::optional<std::string> markerAtRelaunch;
  // The host is idle, so the relaunch goes on at once; the marker from willInstallUpdate() must
  // already be stored at that point.
  EXPECT_FALSE(delegate().shouldPostponeRelaunch([] {}));
  markerAtRelaunch = controller_->run.defaults->stringValue(kPendingMarker);
  EXPECT_EQ(markerAtRelaunch, "58");
  // Only two events: willInstallUpdate() writes the marker and tracks nothing.
  EXPECT_EQ(updateEvents(2), (std::vector<std::string>{"update.found", "update.downloaded"}));
}

TEST_F(AppUpdatesTest, ClosingSessionsInstallsAndReportsTheApprovalOnce) {
  bool busy = false;
  AppUpdates& controller = started([&] { return busy; });
  int confirmations = 0;
  controller.setSessionClosureConfirmation([&] {
    ++confirmations;
    return true;
  });
  busy = true;
  int installs = 0;
  ASSERT_TRUE(delegate().shouldPostponeRelaunch([&] { ++installs; }));
  EXPECT_EQ(controller.message(),
            "Update ready. Waiting for open terminal and SSH sessions to close. An open connection may be idle.");
  EXPECT_TRUE(controller.canCloseSessionsForUpdate());
  // Busy and confirmed: the install runs inside this call, without waiting for the timer, and the
  // approval is true for one read.
  controller.closeSessionsAndUpdate();
  EXPECT_EQ(confirmations, 1);
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(controller.consumeSessionClosureApproval());
  EXPECT_FALSE(controller.consumeSessionClosureApproval());

  // With the host idle the confirmation is not asked, and nothing is approved.
  ASSERT_TRUE(delegate().shouldPostponeRelaunch([&] { ++installs; }));
  busy = false;
  controller.closeSessionsAndUpdate();
  EXPECT_EQ(confirmations, 1);
  EXPECT_EQ(installs, 2);
  EXPECT_FALSE(controller.consumeSessionClosureApproval());
}

TEST_F(AppUpdatesTest, ThePendingWorkActionEndsTheWaitWhenTheHostIsThenIdle) {
  bool busy = true;
  AppUpdates& controller = started([&] { return busy; });
  EXPECT_EQ(controller.pendingWorkMenuItem(&controller), nullptr);
  int installs = 0;
  // The action turns the host idle, as stopping a recording would, so resolvePendingWork() finds
  // it free when it asks again.
  controller.configurePendingWork("Stop Recording", "Waiting for the recording to stop.", [&] { busy = false; });
  QAction* item = controller.pendingWorkMenuItem(&controller);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isVisible());
  EXPECT_EQ(controller.pendingWorkActionTitle(), std::nullopt);

  ASSERT_TRUE(delegate().shouldPostponeRelaunch([&] { ++installs; }));
  EXPECT_EQ(controller.message(), "Waiting for the recording to stop.");
  EXPECT_TRUE(item->isVisible());
  EXPECT_EQ(controller.pendingWorkActionTitle(), "Stop Recording");
  // Runs the action, the second busy question and the install in one call; the item hides as the
  // wait is cleared.
  item->trigger();
  EXPECT_EQ(installs, 1);
  EXPECT_FALSE(item->isVisible());
}

TEST_F(AppUpdatesTest, MenuItemsFollowTheStateAndUpdateSettingsIsOneWindow) {
  // Not started yet, so the check item begins disabled while the settings window already opens.
  make();
  QObject owner;
  QAction* check = updates().checkMenuItem(&owner);
  QAction* settings = updates().settingsMenuItem(&owner);
  EXPECT_EQ(check->text(), "Check for Updates…");
  EXPECT_TRUE(check->shortcut().isEmpty());
  EXPECT_FALSE(check->isEnabled());
  settings->trigger();
  QWidget* window = updates().settingsWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Update Settings");
  EXPECT_EQ(window->size(), QSize(520, 540));
  // Closing only hides the window, so the next trigger must show the same object again.
  window->close();
  settings->trigger();
  EXPECT_EQ(updates().settingsWindow(), window);
  EXPECT_TRUE(window->isVisible());

  updates().start([] { return false; });
  // The item needs available() and canCheck(); the second arrives with the queued mirror.
  QCoreApplication::processEvents();
  EXPECT_TRUE(check->isEnabled());
  check->trigger();
  EXPECT_EQ(controller_->framework->checks, 1);
}

}  // namespace
}  // namespace tovrin::distribution
