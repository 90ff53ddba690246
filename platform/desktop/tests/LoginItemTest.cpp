/*
 * Tests startup entries and the check for installed locations on real files in a temporary folder.
 * XDG_CONFIG_HOME points into that folder, so entries do not land in the user's own autostart
 * folder. Tests change the entry or the program behind the item's back and then ask for its
 * status.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "desktop/LoginItem.h"
#include "foundation/AtomicFile.h"

namespace tovrin::desktop {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

class LoginItemTest : public ::testing::Test {
 protected:
  // `config_` is built from `folder_`, so `folder_` must stay declared before it.
  LoginItemTest() : config_("XDG_CONFIG_HOME", (folder_ / "config").c_str()) {
    fs::create_directories(folder_ / "bin");
    std::ofstream(program()) << "#!/bin/sh\n";
  }
  // The space and the dollar sign make the Exec line depend on correct quoting.
  fs::path program() const { return folder_ / "bin" / "notes $app"; }
  // Builds a new item on each call, so whatever one call leaves for the next must be in the file.
  LoginItem item() const { return LoginItem("app.tovrin.notebooks", "Tovrin Notebooks", program()); }

  TemporaryFolder folder_;
  ScopedEnv config_;
};

TEST_F(LoginItemTest, RegisterWritesAnAutostartEntryAndUnregisterRemovesIt) {
  EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);
  item().registerItem();
  const fs::path entry = folder_ / "config" / "autostart" / "app.tovrin.notebooks.desktop";
  EXPECT_EQ(item().entryFile(), entry);
  const std::string text = foundation::readFile(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Tovrin Notebooks\n"), std::string::npos);
  // In the file this reads \\$app: two backslashes, since the literal here doubles them again.
  EXPECT_NE(text.find("Exec=\"" + folder_.path().string() + "/bin/notes \\\\$app\"\n"), std::string::npos) << text;
  EXPECT_EQ(item().status(), LoginItemStatus::enabled);

  item().unregisterItem();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);
  item().unregisterItem();  // already gone
}

TEST_F(LoginItemTest, EntriesTurnedOffOnTheDesktopCountAsOff) {
  // registerItem rewrites the file in each round, so the line from the round before is gone. The
  // appended line follows "X-GNOME-Autostart-enabled=true" and must override it.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    item().registerItem();
    std::ofstream(item().entryFile(), std::ios::app) << line << "\n";
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered) << line;
  }
  // The same keys in another group say nothing about the entry.
  item().registerItem();
  std::ofstream(item().entryFile(), std::ios::app) << "[Desktop Action x]\nHidden=true\n";
  EXPECT_EQ(item().status(), LoginItemStatus::enabled);
}

TEST_F(LoginItemTest, AnEntryWhoseProgramIsGoneIsNotFound) {
  item().registerItem();
  // The entry itself stays in place and enabled; just its target is removed.
  fs::remove(program());
  EXPECT_EQ(item().status(), LoginItemStatus::notFound);
}

TEST_F(LoginItemTest, ExecArgumentsAreQuotedForTheDesktopEntryFormat) {
  EXPECT_EQ(LoginItem::quotedExecArgument("/usr/bin/app"), "\"/usr/bin/app\"");
  // Covers each special character: % is doubled, a quote or backtick gets two backslashes in
  // front, and the single backslash becomes four.
  EXPECT_EQ(LoginItem::quotedExecArgument("/a b/100%/\"q\"/`x`/\\"),
            "\"/a b/100%%/\\\\\"q\\\\\"/\\\\`x\\\\`/\\\\\\\\\"");
  // The first path is not absolute and the second would break the Exec line in two.
  EXPECT_THROW(LoginItem("id", "Name", "relative/app").registerItem(), LoginItemError);
  EXPECT_THROW(LoginItem("id", "Name", "/bin/line\nbreak").registerItem(), LoginItemError);
}

TEST_F(LoginItemTest, InstalledLocationsAreUsrOptAndTheUsersLocalFolder) {
  const fs::path home = folder_ / "home";
  fs::create_directories(home / ".local" / "libexec");
  fs::create_directories(home / "Downloads");
  // Shares the prefix ".local" with the installed folder, which a comparison without the closing
  // slash would accept.
  fs::create_directories(home / ".localOld");
  for (const char* name : {".local/libexec/app", "Downloads/app", ".localOld/app"}) std::ofstream(home / name) << "";
  fs::create_symlink(home / ".local" / "libexec" / "app", home / "Downloads" / "link");

  EXPECT_TRUE(isInstalledLocation("/usr/bin/env", home));
  EXPECT_TRUE(isInstalledLocation(home / ".local" / "libexec" / "app", home));
  EXPECT_FALSE(isInstalledLocation(home / "Downloads" / "app", home));
  EXPECT_FALSE(isInstalledLocation(home / ".localOld" / "app", home));
  // Judged by where the program really is.
  EXPECT_TRUE(isInstalledLocation(home / "Downloads" / "link", home));
  // A path that does not exist cannot be resolved, so it counts as not installed.
  EXPECT_FALSE(isInstalledLocation(home / "missing", home));
}

}  // namespace
}  // namespace tovrin::desktop
