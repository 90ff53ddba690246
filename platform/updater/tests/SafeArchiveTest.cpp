/*
 * Packs archives in memory, writes them to a temporary folder and unpacks them again, to show what
 * extraction keeps and what it refuses. The fixture turns a refusal into its error text, so a test
 * compares one string: empty means unpacked. Corrupt input and a stop request call the extractor
 * directly, because there the kind of exception is what counts.
 */
#include <gtest/gtest.h>

#include "TemporaryFolder.h"
#include "UpdateFixtures.h"
#include "foundation/Cancellation.h"
#include "updater/SafeArchive.h"
#include "updater/UpdaterError.h"

namespace tovrin::updater {
namespace {

using namespace testing;
using tovrin::testing::TemporaryFolder;

class SafeArchiveTest : public ::testing::Test {
 protected:
  // Unpacks `entries` into a fresh folder "out"; the error text, or empty.
  std::string unpack(const std::vector<Entry>& entries) {
    foundation::writeFileAtomically(folder_ / "a.tar.gz", makeArchive(entries));
    // Extraction gets a folder that already exists, so a test that unpacks repeatedly must remove
    // the old one first.
    fs::create_directory(out());
    try {
      SafeArchive::extract(folder_ / "a.tar.gz", out(), {});
      return "";
    } catch (const UpdaterError& error) {
      // A refusal with another code fails the test here, even when the caller looks just at the
      // text. EXPECT is used because ASSERT cannot return from a function with a result.
      EXPECT_EQ(error.code(), UpdaterErrorCode::unsafeArchive);
      return error.what();
    }
  }
  fs::path out() const { return folder_ / "out"; }

  TemporaryFolder folder_;
};

TEST_F(SafeArchiveTest, UnpacksFilesFoldersAndLinksInside) {
  // "lib/data" has no folder entry of its own, so extraction must create missing parents. From
  // lib/data, "../../bin/tool" climbs exactly to the top of the output and stays inside.
  EXPECT_EQ(unpack({{Entry::Kind::folder, "bin/", "", 0755},
                    {Entry::Kind::file, "bin/tool", "#!/bin/sh\n", 04755},
                    {Entry::Kind::file, "lib/data/notes.txt", "notes", 0600},
                    {Entry::Kind::symlink, "lib/current", "data/notes.txt", 0777},
                    {Entry::Kind::symlink, "lib/data/up", "../../bin/tool", 0777}}),
            "");
  EXPECT_EQ(foundation::readFile(out() / "lib/current"), "notes");
  EXPECT_EQ(foundation::readFile(out() / "lib/data/up"), "#!/bin/sh\n");
  // Only permission bits survive: no set-user-id program comes out of an update.
  EXPECT_EQ(fs::status(out() / "bin/tool").permissions(), static_cast<fs::perms>(0755));
}

TEST_F(SafeArchiveTest, RefusesWhatCouldReachOutside) {
  // "a/../../x" climbs from out/a past out and would land beside it. In the chained case "here/.."
  // looks like the output folder as text, but "here" leads to that folder itself, so ".." then
  // leads to its parent.
  const struct {
    const char* name;
    std::vector<Entry> entries;
  } cases[] = {
      {"parent part", {{Entry::Kind::file, "a/../../x", "x"}}},
      {"absolute name", {{Entry::Kind::file, "/etc/x", "x"}}},
      {"dot part", {{Entry::Kind::file, "./x", "x"}}},
      {"absolute link", {{Entry::Kind::symlink, "l", "/etc/passwd"}}},
      {"link above the folder", {{Entry::Kind::symlink, "a/l", "../../x"}}},
      // Each link alone stays inside; followed one after the other they leave.
      {"chained links", {{Entry::Kind::symlink, "here", "."}, {Entry::Kind::symlink, "up", "here/.."}}},
      {"entry behind a link",
       {{Entry::Kind::symlink, "here", "."}, {Entry::Kind::file, "here/x", "x"}}},
      {"hard link", {{Entry::Kind::file, "a", "x"}, {Entry::Kind::hardlink, "b", "a"}}},
      {"pipe", {{Entry::Kind::fifo, "p", ""}}},
      {"entry twice", {{Entry::Kind::file, "a", "x"}, {Entry::Kind::file, "a", "y"}}},
  };
  for (const auto& test : cases) {
    // Leftovers of the previous case could cause a refusal for the wrong reason. On the first
    // round nothing exists yet, which remove_all accepts.
    fs::remove_all(out());
    EXPECT_NE(unpack(test.entries), "") << test.name;
  }
  // This is where "a/../../x" would have been written.
  EXPECT_FALSE(fs::exists(folder_ / "x"));
}

TEST_F(SafeArchiveTest, RefusesWhatIsNotACompressedTarArchive) {
  foundation::writeFileAtomically(folder_ / "a.tar.gz", "plain text, not an archive");
  fs::create_directory(out());
  EXPECT_THROW(SafeArchive::extract(folder_ / "a.tar.gz", out(), {}), UpdaterError);
}

TEST_F(SafeArchiveTest, StopsWhenAsked) {
  foundation::writeFileAtomically(folder_ / "a.tar.gz", makeArchive({{Entry::Kind::file, "a", "x"}}));
  fs::create_directory(out());
  std::stop_source stop;
  // The stop is requested before extraction begins, so the result does not depend on timing.
  stop.request_stop();
  EXPECT_THROW(SafeArchive::extract(folder_ / "a.tar.gz", out(), stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace tovrin::updater
