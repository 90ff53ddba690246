/*
 * Checks the storage report of a store by placing files of known size straight into its data
 * folder and comparing the reported counts and bytes with them. Expected database bytes are
 * measured from disk after the report is taken, so nothing may write to the store between the two.
 * The last case makes the folder unreadable as a directory and expects an error instead of a
 * partial report.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "StoreFixture.h"
#include "notebookcore/NotebookStoreError.h"

namespace tovrin::notebookcore {
namespace {
namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the size on disk is final on return;
// 0 bytes still creates the file.
void writeFile(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// The write-ahead log and shared-memory files may be absent, and then add nothing.
std::uint64_t databaseFileBytes(const fs::path& root) {
  std::uint64_t total = 0;
  for (const char* name : {"notebooks.sqlite", "notebooks.sqlite-wal", "notebooks.sqlite-shm"}) {
    if (fs::exists(root / name)) total += fs::file_size(root / name);
  }
  return total;
}

using StorageUsageTest = StoreFixture;

TEST_F(StorageUsageTest, AnEmptyLibraryHasNoOriginals) {
  const StorageUsage usage = store().storageUsage();
  EXPECT_EQ(usage.originalFiles, 0);
  EXPECT_EQ(usage.originalBytes, 0u);
  EXPECT_EQ(usage.excerpts, 0);
  EXPECT_GT(usage.databaseBytes, 0u);
  EXPECT_EQ(usage.databaseBytes, databaseFileBytes(root()));
  EXPECT_EQ(usage.totalBytes(), usage.databaseBytes);
  ASSERT_TRUE(usage.fullTextIndexBytes.has_value());
}

TEST_F(StorageUsageTest, OneFileWithThreePartsIsOneOriginalAndThreeExcerpts) {
  const Notebook notebook = store().createNotebook("N");
  const std::string notebookFolder = notebook.id.string();
  writeFile(root() / "Originals" / notebookFolder / "9F1C0C63-0D5B-4E33-9C54-4B3C9B1B1E01" / "talk.pdf", 1234);
  const std::string longPage(5000, 'w');  // four passages
  for (const char* page : {"page 1", "page 2", "page 3"}) {
    // Wrapping one side in std::string compares characters; two plain pointers would compare
    // addresses.
    store().addSource(notebook.id, "talk.pdf", page == std::string("page 2") ? longPage : page, page);
  }
  const StorageUsage usage = store().storageUsage();
  EXPECT_EQ(usage.originalFiles, 1);
  EXPECT_EQ(usage.originalBytes, 1234u);
  // Counts the three added sources, not the passages they are split into: page 2 alone has four.
  EXPECT_EQ(usage.excerpts, 3);
  EXPECT_EQ(usage.databaseBytes, databaseFileBytes(root()));
  EXPECT_EQ(usage.totalBytes(), 1234u + usage.databaseBytes);
  // ASSERT leaves the test here when there is no value, before the dereferences below.
  ASSERT_TRUE(usage.fullTextIndexBytes.has_value());
  EXPECT_GT(*usage.fullTextIndexBytes, 0u);
  EXPECT_LT(*usage.fullTextIndexBytes, usage.databaseBytes);
}

TEST_F(StorageUsageTest, LinksAreNeitherCountedNorFollowed) {
  const fs::path originals = root() / "Originals";
  writeFile(originals / "A" / "one.txt", 10);
  writeFile(originals / "A" / "B" / ".hidden", 20);
  writeFile(originals / "empty.md", 0);
  fs::create_directories(originals / "C" / "D");  // folders count for nothing
  writeFile(root() / "outside" / "big.bin", 100000);
  writeFile(root() / "outside" / "more" / "big2.bin", 100000);
  fs::create_directory_symlink(root() / "outside", originals / "linked-folder");
  fs::create_symlink(root() / "outside" / "big.bin", originals / "A" / "linked-file");
  fs::create_symlink(root() / "nowhere", originals / "dangling");

  const StorageUsage usage = store().storageUsage();
  // one.txt, .hidden and empty.md count: 10 + 20 + 0 = 30 bytes. Following either link to big.bin
  // would add at least 100000.
  EXPECT_EQ(usage.originalFiles, 3);
  EXPECT_EQ(usage.originalBytes, 30u);
}

TEST_F(StorageUsageTest, OriginalsThatCannotBeListedFailTheReport) {
  writeFile(root() / "Originals", 5);  // a file where the folder belongs
  try {
    store().storageUsage();
    // Reached only when nothing was thrown.
    FAIL();
  } catch (const NotebookStoreError& error) {
    EXPECT_STREQ(error.what(), "The notebook library could not complete this operation: Could not read original "
                               "file sizes.");
  }
}

}  // namespace
}  // namespace tovrin::notebookcore
