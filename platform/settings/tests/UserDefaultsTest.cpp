/*
 * Exercises the settings store against real files in a temporary folder. Tests of persistence open
 * another store on the same path, because a store reads the file when it is constructed and then
 * answers from memory, so a new one shows what reached the disk. Others cover damaged or
 * unwritable files, refused values, and which writes reach an observer.
 */
#include "settings/UserDefaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "foundation/AtomicFile.h"

namespace tovrin::settings {
namespace {

using Json = UserDefaults::Json;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

class UserDefaultsTest : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  // Initialised from folder, so it must stay declared after it. The fixture does not create config
  // or tovrin; the first write has to.
  std::filesystem::path file = folder / "config" / "tovrin" / "app.tovrin.notebooks.json";
};

// One stored value and what the typed getters must answer for it; nullopt in asBool or asString
// means that getter must refuse the value.
struct TypedCase {
  const char* name;
  Json stored;
  std::optional<bool> asBool;
  std::optional<std::string> asString;
  bool isDictionary;
};

TEST_F(UserDefaultsTest, TypedReadsKeepBooleansTextsAndDictionariesApart) {
  const TypedCase cases[] = {
      {"true", true, true, std::nullopt, false},
      {"false", false, false, std::nullopt, false},
      {"text true", "true", std::nullopt, "true", false},
      {"number", 1, std::nullopt, std::nullopt, false},
      {"dictionary", Json{{"a", "b"}}, std::nullopt, std::nullopt, true},
      {"array", Json::array({true}), std::nullopt, std::nullopt, false},
  };
  UserDefaults store(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.setValue("key", c.stored);
    EXPECT_EQ(store.boolValue("key"), c.asBool);
    EXPECT_EQ(store.stringValue("key"), c.asString);
    EXPECT_EQ(store.dictionaryValue("key").has_value(), c.isDictionary);
    EXPECT_EQ(store.value("key"), c.stored);
  }
  EXPECT_EQ(store.boolValue("missing"), std::nullopt);
  EXPECT_EQ(store.value("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, ValuesSurviveANewStoreOverTheSameFile) {
  {
    UserDefaults first(file);
    first.setBool("tovrin.usageConsent.v1", false);
    first.setString("appearance", "dark");
    first.setDictionary("notebookEmbeddedDownloadJobs", Json{{"qwen--qwen3.5-9b", "job-1"}});
    first.setString("gone", "soon");
    first.remove("gone");
  }
  UserDefaults second(file);
  EXPECT_EQ(second.boolValue("tovrin.usageConsent.v1"), false);
  EXPECT_EQ(second.stringValue("appearance"), "dark");
  EXPECT_EQ(second.dictionaryValue("notebookEmbeddedDownloadJobs"), (Json{{"qwen--qwen3.5-9b", "job-1"}}));
  EXPECT_EQ(second.value("gone"), std::nullopt);
  EXPECT_TRUE(Json::parse(foundation::readFile(file)).is_object());
}

TEST_F(UserDefaultsTest, AWriteKeepsKeysThatAnotherWriterAdded) {
  UserDefaults mine(file);
  UserDefaults other(file);  // stands for a second process
  mine.setString("appearance", "light");
  other.setString("notebookEngine", "source-search");
  // mine was loaded before other wrote, so its memory holds only appearance. This write reads the
  // file again, finds notebookEngine there and adds its own key; written from memory alone, the
  // file would lose notebookEngine.
  mine.setBool("tovrin.cityConsent.v1", false);

  UserDefaults reread(file);
  EXPECT_EQ(reread.stringValue("appearance"), "light");
  EXPECT_EQ(reread.stringValue("notebookEngine"), "source-search");
  EXPECT_EQ(reread.boolValue("tovrin.cityConsent.v1"), false);
}

TEST_F(UserDefaultsTest, AMalformedFileReadsAsEmptyAndIsReplacedAtTheFirstWrite) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "{ not json";
  UserDefaults store(file);
  EXPECT_EQ(store.value("appearance"), std::nullopt);
  store.setString("appearance", "dark");
  EXPECT_EQ(Json::parse(foundation::readFile(file)), (Json{{"appearance", "dark"}}));
}

TEST_F(UserDefaultsTest, AValueThatCannotBeWrittenStaysInEffectForThisRun) {
  // A regular file stands where the store's parent folder belongs, so writing app.json must fail.
  // change() drops that exception after values_ has been replaced, which is why the value can
  // still be read below.
  std::ofstream(folder / "blocker") << "a file where a folder belongs";
  UserDefaults store(folder / "blocker" / "app.json");
  store.setString("appearance", "dark");
  EXPECT_EQ(store.stringValue("appearance"), "dark");
}

TEST_F(UserDefaultsTest, InvalidUtf8IsRefusedAndChangesNothing) {
  UserDefaults store(file);
  store.setString("appearance", "light");
  // The bytes 0xff and 0xfe never occur in UTF-8, so dump() throws inside change() before anything
  // is stored.
  EXPECT_THROW(store.setString("appearance", "\xff\xfe"), std::invalid_argument);
  // Refused earlier, by the type check in setDictionary(), so change() is not reached.
  EXPECT_THROW(store.setDictionary("jobs", Json("not an object")), std::invalid_argument);
  EXPECT_EQ(store.stringValue("appearance"), "light");
  EXPECT_EQ(UserDefaults(file).stringValue("appearance"), "light");
}

TEST_F(UserDefaultsTest, ObserversHearRealChangesOfTheirKeyOnly) {
  UserDefaults store(file);
  int appearanceChanges = 0;
  int otherChanges = 0;
  auto id = store.observe("appearance", [&] { ++appearanceChanges; });
  store.observe("notebookEngine", [&] { ++otherChanges; });

  store.setString("appearance", "dark");
  store.setString("appearance", "dark");  // equal value: no change
  store.setString("unrelated", "x");
  store.remove("appearance");
  store.remove("appearance");  // already gone
  // The count is 1 after the first "dark" and 2 after the first remove; the two repeats and the
  // unrelated key add nothing.
  EXPECT_EQ(appearanceChanges, 2);
  EXPECT_EQ(otherChanges, 0);

  store.stopObserving(id);
  store.setString("appearance", "light");
  EXPECT_EQ(appearanceChanges, 2);
}

TEST_F(UserDefaultsTest, AnObserverMayWriteToTheStore) {
  UserDefaults store(file);
  // The nested setString() enters notify() again on the same thread, which the recursive observer
  // lock allows; nothing observes mirror, so the nesting ends there.
  store.observe("appearance", [&] { store.setString("mirror", store.stringValue("appearance").value_or("")); });
  store.setString("appearance", "dark");
  EXPECT_EQ(store.stringValue("mirror"), "dark");
}

TEST(UserDefaultsLocation, OneFilePerApplicationUnderTheConfigFolder) {
  // configHome() returns this absolute value directly, so HOME plays no part in the result.
  ScopedEnv config("XDG_CONFIG_HOME", "/home/ada/.cfg");
  EXPECT_EQ(UserDefaults::fileFor("app.tovrin.notebooks"), "/home/ada/.cfg/tovrin/app.tovrin.notebooks.json");
  for (const char* bad : {"", ".", "..", "a/b", "../escape"}) {
    EXPECT_THROW(UserDefaults::fileFor(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace tovrin::settings
