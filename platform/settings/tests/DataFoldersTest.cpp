#include "settings/DataFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tovrin::settings {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
