/*
 * Checks what the settings view, the menu and the two pending-update notices show as one update
 * controller changes state. A test builds the controller with make(), gives start() a callback
 * that tells whether the host is busy, and then acts from both ends: it clicks widgets as a user
 * would and calls delegate() as the framework would. The scripted framework records what reaches
 * it, so a click can be followed through the controller.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "DistributionTestSupport.h"
#include "TemporaryFolder.h"
#include "distribution/AppDistributionSettings.h"
#include "distribution/CheckForAppUpdates.h"
#include "distribution/PendingUpdateNotice.h"

namespace tovrin::distribution {
namespace {

using namespace testing;

// Hidden actions are skipped and disabled ones get a suffix, so one comparison covers visibility,
// order and enabled state.
QStringList visibleItems(const QMenu& menu) {
  QStringList items;
  for (QAction* action : menu.actions()) {
    if (action->isVisible()) items << action->text() + (action->isEnabled() ? "" : " (off)");
  }
  return items;
}

// controller_ is declared last and so destroyed first, while the folder and the server it was
// built on still exist.
class UpdateViewsTest : public ::testing::Test {
 protected:
  // The returned reference belongs to controller_; a second call would replace the controller and
  // leave it dangling. A null value in `extra` removes that key.
  AppUpdates& make(nlohmann::json extra = nlohmann::json::object()) {
    controller_ = makeController(folder_ / "defaults.json", updateInfo(&server_, std::move(extra)), &server_);
    return *controller_->updates;
  }
  // framework is null until the controller has called its factory, so the tests use this only
  // after start().
  updater::UpdaterDelegate& delegate() const { return *controller_->framework->delegate; }

  TemporaryFolder folder_;
  StatisticsServer server_;
  std::unique_ptr<Controller> controller_;
};

TEST_F(UpdateViewsTest, BeforeTheStartEverythingButTheSettingsIsOff) {
  AppUpdates& updates = make({{"TovrinReviewLibrary", "/Reviews"}});
  AppDistributionSettings settings(updates);
  QMenu menu;
  CheckForAppUpdates::addTo(&menu, updates);
  updates.start([] { return false; });
  EXPECT_FALSE(settings.automaticChecks()->isEnabled());
  EXPECT_FALSE(settings.automaticDownloads()->isEnabled());
  EXPECT_FALSE(settings.checkButton()->isEnabled());
  EXPECT_EQ(settings.messageLabel()->text(), "Updates are disabled in review builds.");
  EXPECT_EQ(visibleItems(menu), (QStringList{"Check for Updates… (off)", "Update Settings…"}));
  menu.actions()[1]->trigger();
  EXPECT_TRUE(updates.settingsWindow()->isVisible());
}

TEST_F(UpdateViewsTest, TheSwitchesShowWhatTheUpdaterHas) {
  AppUpdates& updates = make();
  updates.start([] { return false; });
  QCoreApplication::processEvents();
  AppDistributionSettings settings(updates);
  EXPECT_TRUE(settings.automaticChecks()->isChecked());
  EXPECT_TRUE(settings.automaticDownloads()->isEnabled());
  settings.automaticDownloads()->click();
  // The condition reads the controller, not the checkbox, so the assertion after it tests that the
  // view followed.
  processUntil([&] { return updates.automaticDownloads(); });
  EXPECT_TRUE(settings.automaticDownloads()->isChecked());

  // Automatic checks off: downloads can not be changed, and keep their value.
  settings.automaticChecks()->click();
  processUntil([&] { return !updates.automaticChecks(); });
  EXPECT_FALSE(settings.automaticChecks()->isChecked());
  EXPECT_FALSE(settings.automaticDownloads()->isEnabled());
  // The scripted updater stores the two settings apart, so turning checks off leaves downloads at
  // true.
  EXPECT_TRUE(settings.automaticDownloads()->isChecked());

  settings.checkButton()->click();
  EXPECT_EQ(controller_->framework->checks, 1);
}

TEST_F(UpdateViewsTest, WithoutHostHooksNoWaitingButtonOrNoticeEverShows) {
  AppUpdates& updates = make();
  updates.start([] { return true; });
  AppDistributionSettings settings(updates);
  PendingWorkUpdateNotice work(updates);
  PendingTerminalUpdateNotice terminal(updates);
  QMenu menu;
  CheckForAppUpdates::addTo(&menu, updates);
  ASSERT_TRUE(delegate().shouldPostponeRelaunch([] {}));
  EXPECT_EQ(settings.messageLabel()->text(), "Update ready. Waiting for active work to finish.");
  // isVisible() would be false for every child of a window that was never shown; isHidden() tells
  // whether the button itself is hidden.
  EXPECT_TRUE(settings.closeSessionsButton()->isHidden());
  EXPECT_TRUE(settings.workActionButton()->isHidden());
  EXPECT_TRUE(work.isHidden());
  EXPECT_TRUE(terminal.isHidden());
  EXPECT_EQ(menu.actions().size(), 4);
  EXPECT_EQ(visibleItems(menu).size(), 2);
}

TEST_F(UpdateViewsTest, NoticesShowWhileAnInstallationWaitsForTheHost) {
  bool busy = true;
  AppUpdates& updates = make();
  updates.start([&] { return busy; });
  PendingWorkUpdateNotice work(updates);
  PendingTerminalUpdateNotice terminal(updates);
  QMenu menu;
  CheckForAppUpdates::addTo(&menu, updates);
  updates.configurePendingWork("Stop Recording", std::nullopt, [&] { busy = false; });
  EXPECT_TRUE(work.isHidden());  // a title, but nothing waits

  int installs = 0;
  ASSERT_TRUE(delegate().shouldPostponeRelaunch([&] { ++installs; }));
  EXPECT_FALSE(work.isHidden());
  EXPECT_EQ(work.messageLabel()->text(), "Update ready. Waiting for active work to finish.");
  EXPECT_EQ(work.button()->text(), "Stop Recording");
  EXPECT_TRUE(terminal.isHidden());
  EXPECT_TRUE(visibleItems(menu).contains("Stop Recording"));
  // The click runs the callback that clears busy, and the held installation must follow before
  // click() returns, since no events are processed in between.
  work.button()->click();
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(work.isHidden());

  updates.setSessionClosureConfirmation([] { return true; });
  busy = true;
  ASSERT_TRUE(delegate().shouldPostponeRelaunch([&] { ++installs; }));
  EXPECT_FALSE(terminal.isHidden());
  EXPECT_EQ(terminal.button()->text(), "Close Sessions and Update…");
  EXPECT_EQ(terminal.messageLabel()->text(),
            "Update ready. Waiting for open terminal and SSH sessions to close. An open connection may be idle.");
  // busy is still true here, so the confirmation alone has to release the installation. A total of
  // 2 also shows that the first callback did not run again.
  terminal.button()->click();
  EXPECT_EQ(installs, 2);
  EXPECT_TRUE(terminal.isHidden());
}

}  // namespace
}  // namespace tovrin::distribution
