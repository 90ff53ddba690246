/*
 * Exercises the thin layer over SQLite directly, without a store. Values go in as text bindings
 * and come back as rows of strings, and a failure in opening, preparing or binding surfaces as
 * NotebookStoreError with SQLite's message behind the fixed prefix.
 */
#include "notebookcore/SQLiteConnection.h"

#include <gtest/gtest.h>

#include "TemporaryFolder.h"
#include "notebookcore/NotebookStoreError.h"

namespace tovrin::notebookcore {
namespace {
using tovrin::testing::TemporaryFolder;

constexpr const char* kPrefix = "The notebook library could not complete this operation: ";

TEST(SQLiteConnection, ReadsEveryColumnAsText) {
  TemporaryFolder folder;
  SQLiteConnection connection = SQLiteConnection::open(folder.path() / "t.sqlite");
  connection.execute("CREATE TABLE t (a TEXT, b INTEGER, c REAL)");
  // The bound "42" is text, which the INTEGER column converts; the NULL reads back as an empty
  // string.
  connection.query("INSERT INTO t VALUES (?, ?, NULL)", {"caf\u00e9", "42"});
  connection.query("INSERT INTO t VALUES (NULL, -7, 1.5)");
  // The byte FF is not valid UTF-8 and comes back as the replacement character. The zero in the
  // REAL column reads as 0.0.
  connection.query("INSERT INTO t VALUES (CAST(x'61FF62' AS TEXT), 0, 0)");
  EXPECT_EQ(connection.query("SELECT a, b, c FROM t ORDER BY rowid"),
            (SQLiteConnection::Rows{{"caf\u00e9", "42", ""}, {"", "-7", "1.5"}, {"a\uFFFDb", "0", "0.0"}}));
}

TEST(SQLiteConnection, FailedStatementsCarrySQLiteMessagesAndLeaveTheConnectionUsable) {
  TemporaryFolder folder;
  SQLiteConnection connection = SQLiteConnection::open(folder.path() / "t.sqlite");
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"SELECT * FROM missing", "no such table: missing"},
      {"SELECT ?", "column index out of range"},  // two bindings for one parameter, below
  };
  for (const Case& c : cases) {
    try {
      // The first two statements already fail when prepared, so the bindings matter only for the
      // third.
      connection.query(c.sql, {"1", "2"});
      ADD_FAILURE() << c.sql;
    } catch (const NotebookStoreError& error) {
      EXPECT_EQ(error.kind(), NotebookStoreError::Kind::database);
      EXPECT_EQ(std::string(error.what()), std::string(kPrefix) + c.message);
    }
    // Runs after each failure, so an error that left the connection stuck would show at once.
    EXPECT_EQ(connection.query("SELECT 1 + 1"), (SQLiteConnection::Rows{{"2"}}));
  }
}

TEST(SQLiteConnection, OpeningAPathThatCannotBeCreatedFails) {
  TemporaryFolder folder;
  try {
    // Opening creates a missing file but not a missing parent folder.
    SQLiteConnection::open(folder.path() / "missing" / "t.sqlite");
    FAIL();
  } catch (const NotebookStoreError& error) {
    EXPECT_STREQ(error.what(), (std::string(kPrefix) + "unable to open database file").c_str());
  }
}

}  // namespace
}  // namespace tovrin::notebookcore
