// Apertium as installed on this machine (apertium and apertium-eng-spa), and
// a stand-in program for cancellation.
#include "text/ApertiumTranslation.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "TemporaryFolder.h"
#include "foundation/AtomicFile.h"
#include "foundation/Cancellation.h"

namespace tovrin::text {
namespace {

// Uses the real programs through the default setup. The status is asserted first, so a missing
// pair stops the test before any translation.
TEST(ApertiumTranslationTest, TranslatesEnglishIntoSpanish) {
  ApertiumTranslation apertium;
  ASSERT_EQ(apertium.status("en", "es"), PairStatus::installed);
  EXPECT_EQ(apertium.makeSession("en", "es")->translate("The house is big.", {}), "La casa es grande.");
  EXPECT_EQ(apertium.makeSession("es", "en")->translate("La casa es grande.", {}), "The house is big.");
}

// The mode files and the package list both come from the setup here, so the result does not depend
// on what the machine has installed.
TEST(ApertiumTranslationTest, PairStatusFollowsModesAndDebiansPackages) {
  tovrin::testing::TemporaryFolder folder;
  foundation::writeFileAtomically(folder / "eng-spa.mode", "");
  foundation::writeFileAtomically(folder / "spa-eng_US.mode", "");
  ApertiumTranslation::Setup setup;
  setup.modesFolder = folder.path();
  // printf itself turns each \n into a line break, giving four package lines. The last two name no
  // language pair.
  setup.packageListCommand = {"printf", "apertium-eng-cat\\napertium-en-gl\\napertium-lex-tools\\napertium-dev\\n"};
  ApertiumTranslation apertium(setup);
  EXPECT_EQ(apertium.status("en", "es"), PairStatus::installed);
  // The region is ignored in the request, while in a mode's file name it matters, as the es to en
  // case shows.
  EXPECT_EQ(apertium.status("en-US", "es"), PairStatus::installed);
  EXPECT_EQ(apertium.status("es", "en"), PairStatus::unsupported);  // only a variant mode
  // The package is named eng-cat, yet ca to en counts as well: a package stands for both
  // directions. Without a mode file the pair is only supported, not installed.
  EXPECT_EQ(apertium.status("ca", "en"), PairStatus::supported);
  EXPECT_EQ(apertium.status("en", "gl"), PairStatus::supported);
  EXPECT_EQ(apertium.status("en", "ja"), PairStatus::unsupported);
  EXPECT_EQ(apertium.status("xx", "en"), PairStatus::unsupported);
  std::vector<std::string> languages = apertium.supportedLanguages();
  std::sort(languages.begin(), languages.end());
  // Here es comes from the mode file, ca and gl from packages, and en appears once although
  // several names contain it.
  EXPECT_EQ(languages, (std::vector<std::string>{"ca", "en", "es", "gl"}));
}

TEST(ApertiumTranslationTest, FailuresAreTranslationErrors) {
  tovrin::testing::TemporaryFolder folder;
  foundation::writeFileAtomically(folder / "eng-spa.mode", "");
  ApertiumTranslation::Setup setup;
  setup.modesFolder = folder.path();
  // Starts, but exits with a failure status and prints nothing.
  setup.apertium = "false";
  EXPECT_THROW(ApertiumTranslation(setup).makeSession("en", "es")->translate("Hi.", {}), TranslationError);
  // Cannot be started at all, unlike the program above.
  setup.apertium = (folder / "missing-program").string();
  EXPECT_THROW(ApertiumTranslation(setup).makeSession("en", "es")->translate("Hi.", {}), TranslationError);
  // No mode exists for this pair, so makeSession() throws before there is anything to translate.
  EXPECT_THROW(ApertiumTranslation(setup).makeSession("en", "fr"), TranslationError);
}

// Whether a process of the group still runs (a zombie has ended).
bool groupRunning(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries that are not processes, or whose process has ended since the listing, give no line
    // and are skipped.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid pgrp …
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    // The name may itself hold spaces and parentheses, so reading starts after the last one: "42
    // (a) b) S 1 42" gives state S, parent 1, group 42.
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

TEST(ApertiumTranslationTest, CancellingEndsTheProgramAndWhatItStarted) {
  tovrin::testing::TemporaryFolder folder;
  foundation::writeFileAtomically(folder / "eng-spa.mode", "");
  const std::filesystem::path program = folder / "slow-translator";
  // The program writes its own process id here, which is its group's id only if it was started as
  // the leader of a group.
  const std::filesystem::path pidFile = folder / "group";
  // Starts a child of its own, then waits far longer than the test.
  foundation::writeFileAtomically(program, "#!/bin/sh\necho $$ > '" + pidFile.string() +
                                               "'\nsleep 300 &\nsleep 300\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ApertiumTranslation::Setup setup;
  setup.modesFolder = folder.path();
  setup.apertium = program.string();
  auto session = ApertiumTranslation(setup).makeSession("en", "es");

  std::stop_source stop;
  std::thread canceller([&] {
    while (!std::filesystem::exists(pidFile)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Gives the shell time to finish writing the id and start its child, so that cancelling has
    // two processes to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(session->translate("The house is big.", stop.get_token()), Cancelled);
  canceller.join();
  // Far below the 300 seconds the program sleeps, so passing means translate() did not wait for it
  // to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const pid_t group = std::stoi(foundation::readFile(pidFile));
  // Ended processes may take a moment to disappear, so this polls for about a second before the
  // final check.
  for (int i = 0; i < 100 && groupRunning(group); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(groupRunning(group));
}

}  // namespace
}  // namespace tovrin::text
