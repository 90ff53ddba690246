/*
 * Checks when an app copy may start at login and how the settings section carries out a change.
 * The static reasonFor decides from the bundle keys, the program path and the home folder; a
 * controller with a reason disables its switch. A permitted click starts a change that finishes in
 * the event loop and writes or removes an autostart entry. The fixture points XDG_CONFIG_HOME and
 * the home folder into a temporary folder, so the tests can read and damage that entry without
 * touching the real one.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "UiTestSupport.h"
#include "settings/ApplicationInfo.h"
#include "ui/LaunchAtLoginController.h"
#include "ui/LaunchAtLoginSettings.h"

namespace tovrin::ui {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::processUntil;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

settings::ApplicationInfo info(nlohmann::json keys) {
  keys["CFBundleName"] = "Tovrin Notebooks";
  return settings::ApplicationInfo(keys);
}

class LaunchAtLoginTest : public ::testing::Test {
 protected:
  // Creates one program file in an installed location and one in Downloads. Both are empty, since
  // only their location matters to these tests.
  LaunchAtLoginTest() : config_("XDG_CONFIG_HOME", (folder_ / "config").c_str()) {
    tovrin::testing::application();
    fs::create_directories(home() / ".local" / "libexec");
    fs::create_directories(home() / "Downloads");
    std::ofstream(installed()) << "";
    std::ofstream(home() / "Downloads" / "app") << "";
  }
  fs::path home() const { return folder_ / "home"; }
  fs::path installed() const { return home() / ".local" / "libexec" / "app"; }
  fs::path entry() const { return folder_ / "config" / "autostart" / "app.tovrin.notebooks.desktop"; }

  LaunchAtLoginController* controller(const fs::path& program, nlohmann::json keys = {
                                                                     {"CFBundleIdentifier", "app.tovrin.notebooks"}}) {
    return new LaunchAtLoginController(info(keys), desktop::LoginItem("app.tovrin.notebooks", "Tovrin Notebooks", program),
                                       home());
  }

  // The folder has to be declared before config_, whose constructor argument is built from it.
  TemporaryFolder folder_;
  ScopedEnv config_;
};

// Each row is checked with an installed path, so the location alone would permit it and the
// refusal must come from the review mark. The mark may be a part of the identifier between dots or
// at its end, or a key that begins with TovrinReview.
TEST_F(LaunchAtLoginTest, ReviewBuildsAreRefusedBeforeTheLocationIsLookedAt) {
  const nlohmann::json reviews[] = {
      {{"CFBundleIdentifier", "app.tovrin.notebooks.review"}},
      {{"CFBundleIdentifier", "app.tovrin.review.notebooks"}},
      {{"CFBundleIdentifier", "app.tovrin.notebooks"}, {"TovrinReviewLibrary", "/x"}},
      {{"CFBundleIdentifier", "app.tovrin.notebooks"}, {"TovrinReviewAnything", "1"}},
  };
  for (const auto& keys : reviews) {
    EXPECT_EQ(LaunchAtLoginController::reasonFor(info(keys), installed(), home()),
              "Launch at login is unavailable in review builds.")
        << keys.dump();
  }
  // Not a review build: the mark must end the identifier or stand between dots.
  EXPECT_EQ(LaunchAtLoginController::reasonFor(info({{"CFBundleIdentifier", "app.tovrin.reviewer"}}), installed(), home()),
            std::nullopt);
}

TEST_F(LaunchAtLoginTest, OnlyAnInstalledCopyMayLaunchAtLogin) {
  const auto keys = info({{"CFBundleIdentifier", "app.tovrin.notebooks"}});
  EXPECT_EQ(LaunchAtLoginController::reasonFor(keys, home() / "Downloads" / "app", home()),
            "Move this app to an installed location and reopen it to enable launch at login.");
  EXPECT_EQ(LaunchAtLoginController::reasonFor(keys, installed(), home()), std::nullopt);
}

TEST_F(LaunchAtLoginTest, TheSwitchRegistersAndUnregistersOneChangeAtATime) {
  LaunchAtLoginSettings view("Applies only to this app.", controller(installed()));
  view.show();
  QCheckBox* toggle = view.toggle();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_TRUE(view.findChild<QLabel*>() != nullptr);

  toggle->click();
  // The click only starts the change. The section is busy at once, and the result appears after
  // the event loop has run.
  EXPECT_TRUE(view.controller().isUpdating());
  EXPECT_FALSE(toggle->isEnabled());
  view.controller().setEnabled(false);  // ignored while the first change runs
  ASSERT_TRUE(processUntil([&] { return !view.controller().isUpdating(); }));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(view.controller().status(), desktop::LoginItemStatus::enabled);

  // Turned off on the desktop meanwhile: the section shows it when shown again.
  std::ofstream(entry(), std::ios::app) << "Hidden=true\n";
  // Hidden=true makes desktops treat an autostart entry as deleted, although the file still
  // exists. Nothing tells the section about the edit; showing it again is what makes it read the
  // state anew.
  view.hide();
  view.show();
  EXPECT_FALSE(toggle->isChecked());
  // Already off: nothing to do, no progress.
  view.controller().setEnabled(false);
  EXPECT_FALSE(view.controller().isUpdating());

  // The entry file still exists but counts as off, so this click has to switch a disabled entry
  // back on. The next click removes the file altogether.
  toggle->click();
  ASSERT_TRUE(processUntil([&] { return !view.controller().isUpdating(); }));
  EXPECT_TRUE(toggle->isChecked());
  toggle->click();
  ASSERT_TRUE(processUntil([&] { return !view.controller().isUpdating(); }));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(toggle->isChecked());
}

TEST_F(LaunchAtLoginTest, AFailedChangeShowsItsErrorAndTheRealState) {
  fs::create_directories(folder_ / "config");
  // A regular file now occupies the path where the autostart folder must be, so neither the folder
  // nor an entry in it can be created.
  std::ofstream(folder_ / "config" / "autostart") << "a file where the folder belongs";
  LaunchAtLoginSettings view("Detail", controller(installed()));
  view.toggle()->click();
  ASSERT_TRUE(processUntil([&] { return !view.controller().isUpdating(); }));
  // Just the fixed start is compared, because the rest describes the failure itself. The switch
  // goes back to unchecked, as no entry was written.
  EXPECT_TRUE(view.controller().errorMessage().startsWith("Could not change launch at login: "));
  EXPECT_FALSE(view.toggle()->isChecked());
  // A refresh leaves the error line.
  view.controller().refresh();
  EXPECT_FALSE(view.controller().errorMessage().isEmpty());
}

TEST_F(LaunchAtLoginTest, AnUnavailableCopyShowsItsReasonAndNeverRegisters) {
  // The path is an installed one, so the review identifier is the sole cause of the refusal.
  LaunchAtLoginSettings view("Detail", controller(installed(), {{"CFBundleIdentifier", "app.tovrin.notebooks.review"}}));
  EXPECT_FALSE(view.toggle()->isEnabled());
  bool reasonShown = false;
  for (QLabel* label : view.findChildren<QLabel*>()) {
    reasonShown |= label->text() == "Launch at login is unavailable in review builds.";
  }
  EXPECT_TRUE(reasonShown);
  // Goes past the disabled switch to the controller itself, which has to refuse as well. Events
  // are processed before the entry is looked for, to give a queued change the chance to show up.
  view.controller().setEnabled(true);
  QCoreApplication::processEvents();
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace tovrin::ui
