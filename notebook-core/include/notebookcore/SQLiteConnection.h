// One open handle on a SQLite database file, through which every statement of
// the notebook store runs.
//
// The handle is opened in serialized (full mutex) mode with a 5000 ms busy
// timeout, so several connections, in this process or another, can share one
// file: a statement that meets another connection's lock waits up to 5000 ms
// before failing with SQLite's busy message. Every failure is a
// NotebookStoreError::database carrying SQLite's own message; a failed
// statement leaves nothing prepared behind and the connection stays usable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tovrin::notebookcore {

class SQLiteConnection {
 public:
  using Row = std::vector<std::string>;
  using Rows = std::vector<Row>;

  // Opens (creating if needed) the database file read-write. A failed open
  // leaves no handle open.
  static SQLiteConnection open(const std::filesystem::path& file);

  SQLiteConnection(SQLiteConnection&& other) noexcept;
  SQLiteConnection& operator=(SQLiteConnection&& other) noexcept;
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;
  ~SQLiteConnection();

  // Runs one statement with each binding bound as text to positions 1, 2, …
  // and returns every result row, each column read as text (NULL reads as
  // the empty string, numbers as their decimal digits, invalid UTF-8 is
  // replaced by U+FFFD).
  Rows query(std::string_view sql, const std::vector<std::string>& bindings = {});

  // query() without bindings, its rows dropped.
  void execute(std::string_view sql);

  // The rowid of the row that the last successful INSERT on this connection
  // added (sqlite3_last_insert_rowid), including inserts into virtual tables.
  std::int64_t lastInsertRowid() const;

 private:
  explicit SQLiteConnection(sqlite3* database) : database_(database) {}

  sqlite3* database_;
};

}  // namespace tovrin::notebookcore
