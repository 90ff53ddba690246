/*
 * Exercises the key lookup and the two ways of loading the keys. load() is expected to throw for a
 * bad file, while fromEnvironment() must hide such a failure and give an object without keys. The
 * tests that call fromEnvironment() set or clear TOVRIN_INFO first, because a value inherited from
 * the shell would decide which file is read.
 */
#include "settings/ApplicationInfo.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ScopedEnv.h"
#include "TemporaryFolder.h"

namespace tovrin::settings {
namespace {

using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

TEST(ApplicationInfo, AKeyThatIsNotTextCountsAsMissing) {
  ApplicationInfo info(nlohmann::json{{"CFBundleIdentifier", "app.tovrin.notebooks"}, {"CFBundleVersion", 57}});
  EXPECT_EQ(info.bundleIdentifier(), "app.tovrin.notebooks");
  EXPECT_EQ(info.string("CFBundleVersion"), std::nullopt);
  EXPECT_EQ(info.string("TovrinRavlenKey"), std::nullopt);
  EXPECT_EQ(ApplicationInfo(nlohmann::json::array()).string("CFBundleIdentifier"), std::nullopt);
}

TEST(ApplicationInfo, LoadRefusesWhatIsNotAJsonObject) {
  TemporaryFolder folder;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before load() opens it.
  std::ofstream(folder / "broken.json") << "{";
  std::ofstream(folder / "array.json") << "[]";
  EXPECT_THROW(ApplicationInfo::load(folder / "broken.json"), ApplicationInfoError);
  EXPECT_THROW(ApplicationInfo::load(folder / "array.json"), ApplicationInfoError);
  EXPECT_THROW(ApplicationInfo::load(folder / "missing.json"), ApplicationInfoError);
}

// The build writes Info.json beside this test program (tovrin_write_info).
TEST(ApplicationInfo, TheGeneratedFileBesideTheProgramIsRead) {
  ScopedEnv noOverride("TOVRIN_INFO", nullptr);
  const auto info = ApplicationInfo::fromEnvironment();
  EXPECT_EQ(info.bundleIdentifier(), "app.tovrin.settings-tests");
  EXPECT_EQ(info.string("CFBundleName"), "Settings \"Tests\"");
  EXPECT_EQ(info.string("CFBundleShortVersionString"), "2.5.1");
  EXPECT_EQ(info.string("CFBundleVersion"), "77");
  EXPECT_EQ(info.string("TovrinRavlenEndpoint"), "");
  EXPECT_EQ(info.string("TovrinRavlenKey"), "");
  // No update feed unless the build is given one: such a build never checks.
  EXPECT_EQ(info.string("TovrinUpdaterFeedURL"), "");
  EXPECT_EQ(info.string("TovrinUpdaterPublicEDKey"), "");
  // The C++ literal stands for the three characters a\b; like the quotes in CFBundleName, it shows
  // that escaping survives the trip through the file.
  EXPECT_EQ(info.string("TovrinExample"), "a\\b");
  EXPECT_EQ(info.string("CFBundleDisplayName"), std::nullopt);
}

TEST(ApplicationInfo, TheEnvironmentVariableOverridesTheFileBesideTheProgram) {
  TemporaryFolder folder;
  std::ofstream(folder / "Info.json") << R"({"CFBundleIdentifier": "app.tovrin.notebooks.review"})";
  {
    ScopedEnv overridden("TOVRIN_INFO", (folder / "Info.json").c_str());
    EXPECT_EQ(ApplicationInfo::fromEnvironment().bundleIdentifier(), "app.tovrin.notebooks.review");
  }
  // The named file is not created, so load() throws, and fromEnvironment() must answer with no
  // keys rather than fall back to the file beside the program.
  ScopedEnv missing("TOVRIN_INFO", (folder / "none.json").c_str());
  EXPECT_TRUE(ApplicationInfo::fromEnvironment().values().empty());
}

}  // namespace
}  // namespace tovrin::settings
