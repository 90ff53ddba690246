/*
 * Exercises file replacement and folder moves against a real temporary folder, checking both what
 * ends up on disk and what survives a failure. Each test gets its own fixture and so starts with
 * an empty root, which lets the entry counts reveal leftovers.
 */
#include "foundation/AtomicFile.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "TemporaryFolder.h"

namespace tovrin::foundation {
namespace {
namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  tovrin::testing::TemporaryFolder folder_;
  // Initialised from folder_, so it must stay declared after it: members are built in declaration
  // order.
  const fs::path root_ = folder_.path();
};

TEST_F(AtomicFileTest, ReplacesContentsAndLeavesNoTemporaryFile) {
  const fs::path file = root_ / "a.json";
  writeFileAtomically(file, "one");
  writeFileAtomically(file, "two");
  EXPECT_EQ(readFile(file), "two");
  // One entry means only a.json is left; a leftover temporary file beside it would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, FailedReplaceKeepsTheOriginalAndNoTemporaryFile) {
  // A folder in the way makes the final rename fail, whoever runs the test.
  const fs::path target = root_ / "a.json";
  fs::create_directories(target / "kept");
  EXPECT_THROW(writeFileAtomically(target, "new"), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(target / "kept"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, WritingIntoAMissingFolderFails) {
  EXPECT_THROW(writeFileAtomically(root_ / "missing" / "a.json", "x"), fs::filesystem_error);
}

TEST_F(AtomicFileTest, MoveNeverReplacesAnExistingFolder) {
  // The destination is an empty folder, which a plain POSIX rename would silently replace, so
  // getting EEXIST shows the move really refuses a taken name.
  fs::create_directories(root_ / "staging" / "inner");
  fs::create_directories(root_ / "final");
  try {
    moveNoReplace(root_ / "staging", root_ / "final");
    FAIL();
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code().value(), EEXIST);
  }
  EXPECT_TRUE(fs::exists(root_ / "staging" / "inner"));
  moveNoReplace(root_ / "staging", root_ / "moved");
  EXPECT_TRUE(fs::exists(root_ / "moved" / "inner"));
}

}  // namespace
}  // namespace tovrin::foundation
