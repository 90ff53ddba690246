// A store over a fresh temporary data folder, and a second, plain connection
// to the same database file for looking at (or tampering with) the rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TemporaryFolder.h"
#include "notebookcore/NotebookStore.h"
#include "notebookcore/SQLiteConnection.h"

namespace tovrin::notebookcore {

using tovrin::testing::TemporaryFolder;

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : store_(std::make_unique<NotebookStore>(folder_.path())) {}

  NotebookStore& store() { return *store_; }
  const std::filesystem::path& root() const { return folder_.path(); }

  SQLiteConnection::Rows raw(const std::string& sql, const std::vector<std::string>& bindings = {}) {
    SQLiteConnection connection = SQLiteConnection::open(root() / "notebooks.sqlite");
    return connection.query(sql, bindings);
  }

  std::string count(const std::string& table) { return raw("SELECT count(*) FROM " + table).at(0).at(0); }

  // Row counts of every table, to show that a failed operation wrote nothing.
  std::vector<std::string> tableCounts() {
    std::vector<std::string> counts;
    for (const char* table : {"notebooks", "sources", "chunks", "chunk_search", "messages", "notes"}) {
      counts.push_back(count(table));
    }
    return counts;
  }

  TemporaryFolder folder_;
  std::unique_ptr<NotebookStore> store_;
};

}  // namespace tovrin::notebookcore
