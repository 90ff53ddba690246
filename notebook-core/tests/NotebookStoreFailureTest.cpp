/*
 * Drives the notebook store into failure and checks both the error that comes out and what is left
 * behind. One group works on an open store and feeds it bytes that are not UTF-8 or a notebook id
 * that does not exist, comparing table counts from before and after. The other group opens stores
 * on prepared folders: a text file in place of the database, overwritten pages, or paths that
 * cannot be created. Failures reported by SQLite arrive as NotebookStoreError with SQLite's own
 * wording behind a fixed prefix, while JSON and file system errors keep their own types.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "StoreFixture.h"
#include "TemporaryFolder.h"
#include "foundation/Json.h"
#include "notebookcore/NotebookStoreError.h"

namespace tovrin::notebookcore {
namespace {
namespace fs = std::filesystem;
using foundation::Uuid;

constexpr const char* kPrefix = "The notebook library could not complete this operation: ";

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Passes only when the operation throws NotebookStoreError with exactly the prefix plus this
// detail. An exception of another type is not caught here and fails the calling test.
void expectStoreError(const std::function<void()>& operation, const std::string& detail) {
  try {
    operation();
    ADD_FAILURE() << "no error";
  } catch (const NotebookStoreError& error) {
    EXPECT_EQ(std::string(error.what()), kPrefix + detail);
  }
}

using NotebookStoreFailureTest = StoreFixture;

TEST_F(NotebookStoreFailureTest, InvalidUtf8IsRefusedAndNothingIsStored) {
  const Notebook notebook = store().createNotebook("N");
  const std::string invalid = "caf\xE9 au lait";  // Latin-1, not UTF-8
  const auto before = tableCounts();
  // Each case puts the bad bytes into a different field and keeps the other fields valid, so a
  // field that went unchecked shows up under its own name.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"notebook title", [&] { store().createNotebook(invalid); }},
      {"source text", [&] { store().addSource(notebook.id, "t", invalid, ""); }},
      {"source title", [&] { store().addSource(notebook.id, invalid, "text", ""); }},
      {"source locator", [&] { store().addSource(notebook.id, "t", "text", invalid); }},
      {"note", [&] { store().addNote(notebook.id, "t", invalid); }},
      {"message", [&] { store().saveMessage({Uuid::random(), notebook.id, "q", invalid, {}}); }},
      {"message evidence",
       [&] { store().saveMessage({Uuid::random(), notebook.id, "q", "a", {{Uuid(), Uuid(), invalid, "", ""}}}); }},
  };
  for (const auto& [name, operation] : cases) {
    EXPECT_THROW(operation(), foundation::JsonError) << name;
  }
  // Compared once after all the cases, so a row left by any of them is noticed.
  EXPECT_EQ(tableCounts(), before);
  // A search text is only read, so it never fails on bad bytes.
  EXPECT_TRUE(store().search(notebook.id, invalid, 6).empty());
}

TEST_F(NotebookStoreFailureTest, AnUnknownNotebookIsRefusedByTheForeignKey) {
  const Uuid unknown = Uuid::random();
  const auto before = tableCounts();
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"source", [&] { store().addSource(unknown, "t", "some text", ""); }},
      {"note", [&] { store().addNote(unknown, "t", "x"); }},
      {"message", [&] { store().saveMessage({Uuid::random(), unknown, "q", "a", {}}); }},
  };
  for (const auto& [name, operation] : cases) {
    SCOPED_TRACE(name);
    expectStoreError(operation, "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(tableCounts(), before);
  // Reading is more lenient than writing: an unknown notebook lists as empty instead of failing.
  EXPECT_TRUE(store().sources(unknown).empty());
}

TEST(NotebookStoreOpening, AFileThatIsNotADatabaseIsLeftAlone) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "notebooks.sqlite";
  std::string text;
  // 200 lines of 36 bytes make 7200 bytes, far longer than a SQLite header, so the file is
  // rejected for its content and not for being short.
  for (int i = 0; i < 200; ++i) text += "These are my notes, not a database.\n";
  std::ofstream(file, std::ios::binary) << text;

  expectStoreError([&] { NotebookStore store(folder.path()); }, "file is not a database");
  // Byte for byte equality shows that the failed opening neither replaced the file nor set up a
  // schema in it.
  EXPECT_EQ(readAll(file), text);
  EXPECT_FALSE(fs::exists(folder.path() / "notebooks.sqlite-wal"));
}

TEST(NotebookStoreOpening, ACorruptDatabaseFailsWithSQLitesMessage) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "notebooks.sqlite";
  {
    NotebookStore store(folder.path());
    const Notebook notebook = store.createNotebook("N");
    // Title and letter change with i, from 'a' to 't', so no source is taken for a duplicate and
    // the file really grows.
    for (int i = 0; i < 20; ++i) store.addSource(notebook.id, "s" + std::to_string(i), std::string(3000, 'a' + i), "");
  }  // closing the last connection folds the log into the file
  // A log left behind could supply intact copies of the pages overwritten below.
  ASSERT_FALSE(fs::exists(folder.path() / "notebooks.sqlite-wal"));
  std::string bytes = readAll(file);
  ASSERT_GT(bytes.size(), 8192u);
  // The first page keeps its valid header, so SQLite accepts the file as a database and stumbles
  // only on the later pages.
  for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);  // every page but the first
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

  // The error may come from opening or from the first listing; the test accepts either.
  try {
    NotebookStore store(folder.path());
    store.notebooks();
    FAIL() << "a corrupt database was read";
  } catch (const NotebookStoreError& error) {
    EXPECT_EQ(std::string(error.what()), std::string(kPrefix) + "database disk image is malformed");
  }
}

TEST(NotebookStoreOpening, ADataFolderThatCannotBeCreatedFails) {
  TemporaryFolder folder;
  std::ofstream(folder.path() / "plain-file") << "x";
  // The parent is a regular file, so creating the folder fails before any database is involved and
  // the file system error comes through unwrapped.
  EXPECT_THROW(NotebookStore(folder.path() / "plain-file" / "TovrinNotebooks"), fs::filesystem_error);
}

TEST(NotebookStoreOpening, ADatabaseThatCannotBeCreatedFails) {
  TemporaryFolder folder;
  fs::create_directory(folder.path() / "notebooks.sqlite");  // a folder where the file belongs
  expectStoreError([&] { NotebookStore store(folder.path()); }, "unable to open database file");
}

TEST(NotebookStoreOpening, AReadOnlyDataFolderFails) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  TemporaryFolder folder;
  const fs::path root = folder.path() / "TovrinNotebooks";
  fs::create_directory(root);
  // Without write permission the folder can be entered, but SQLite cannot create its file in it.
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  expectStoreError([&] { NotebookStore store(root); }, "unable to open database file");
}

}  // namespace
}  // namespace tovrin::notebookcore
