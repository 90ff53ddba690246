/*
 * Checks that an absolute XDG variable is used as it is and that a relative one gives way to a
 * folder under HOME, which the tests set to a fixed path.
 */
#include "settings/DataFolders.h"

#include <gtest/gtest.h>

#include "ScopedEnv.h"

namespace tovrin::settings {
namespace {

using tovrin::testing::ScopedEnv;

TEST(DataFolders, XdgDataHomeWinsWhenAbsolute) {
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv xdg("XDG_DATA_HOME", "/data/ada");
  EXPECT_EQ(dataHome(), "/data/ada");
  EXPECT_EQ(notebooksDataRoot(), "/data/ada/TovrinNotebooks");
}

TEST(DataFolders, RelativeXdgValuesAreIgnored) {
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv data("XDG_DATA_HOME", "relative/data");
  ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(dataHome(), "/home/ada/.local/share");
  EXPECT_EQ(configHome(), "/home/ada/.config");
}

}  // namespace
}  // namespace tovrin::settings
