/*
 * Wraps one SQLite handle and runs statements on it, returning results as rows of strings. Each
 * call to query prepares, binds, steps to the end and finalises, so no statement outlives the
 * call. SQLite failures surface as NotebookStoreError::database with SQLite's message. The handle
 * has a single owner: moving transfers it and leaves null behind, which sqlite3_close accepts.
 */
#include "notebookcore/SQLiteConnection.h"

#include <sqlite3.h>

#include <memory>
#include <utility>

#include "foundation/Unicode.h"
#include "notebookcore/NotebookStoreError.h"

namespace tovrin::notebookcore {
namespace {

// How long a statement waits for a lock held by another connection before it fails as busy.
constexpr int kBusyTimeoutMilliseconds = 5000;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// NULL and empty text both come back as an empty string. The text is fetched before its byte
// count, because fetching may convert the value and change its size.
std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return std::string();
  const std::string_view bytes(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
  return foundation::isValidUtf8(bytes) ? std::string(bytes) : foundation::repairUtf8(bytes);
}

}  // namespace

SQLiteConnection SQLiteConnection::open(const std::filesystem::path& file) {
  sqlite3* database = nullptr;
  const int result = sqlite3_open_v2(file.c_str(), &database,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                     nullptr);
  if (database == nullptr) throw NotebookStoreError::database("Unable to open database");
  // A failed open can still yield a handle, which holds the message and must be closed. The
  // message is copied first, as closing frees it.
  if (result != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(database);
    sqlite3_close(database);
    throw NotebookStoreError::database(message);
  }
  sqlite3_busy_timeout(database, kBusyTimeoutMilliseconds);
  return SQLiteConnection(database);
}

SQLiteConnection::SQLiteConnection(SQLiteConnection&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)) {}

SQLiteConnection& SQLiteConnection::operator=(SQLiteConnection&& other) noexcept {
  if (this != &other) {
    sqlite3_close(database_);
    database_ = std::exchange(other.database_, nullptr);
  }
  return *this;
}

SQLiteConnection::~SQLiteConnection() { sqlite3_close(database_); }

SQLiteConnection::Rows SQLiteConnection::query(std::string_view sql,
                                               const std::vector<std::string>& bindings) {
  sqlite3_stmt* prepared = nullptr;
  // The whole text is one statement, so it must be NUL-terminated for length -1.
  const std::string text(sql);
  // SQL with nothing to run, such as an empty string, prepares successfully but gives no
  // statement, so null is checked as well.
  if (sqlite3_prepare_v2(database_, text.c_str(), -1, &prepared, nullptr) != SQLITE_OK ||
      prepared == nullptr) {
    const std::string message = sqlite3_errmsg(database_);
    sqlite3_finalize(prepared);
    throw NotebookStoreError::database(message);
  }
  Statement statement(prepared);

  for (std::size_t i = 0; i < bindings.size(); ++i) {
    // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the bytes.
    if (sqlite3_bind_text64(prepared, static_cast<int>(i + 1), bindings[i].data(), bindings[i].size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
      throw NotebookStoreError::database(sqlite3_errmsg(database_));
    }
  }

  Rows rows;
  int result;
  while ((result = sqlite3_step(prepared)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(prepared);
    Row row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int column = 0; column < columns; ++column) row.push_back(columnText(prepared, column));
    rows.push_back(std::move(row));
  }
  // The loop also ends on errors, so rows already gathered are discarded unless the statement
  // finished.
  if (result != SQLITE_DONE) throw NotebookStoreError::database(sqlite3_errmsg(database_));
  return rows;
}

void SQLiteConnection::execute(std::string_view sql) { query(sql); }

std::int64_t SQLiteConnection::lastInsertRowid() const { return sqlite3_last_insert_rowid(database_); }

}  // namespace tovrin::notebookcore
