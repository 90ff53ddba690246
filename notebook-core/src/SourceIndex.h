// The duplicate check of NotebookStore::addSource, without reading every
// source of the notebook on every add.
//
// For each notebook it has been asked about, the index keeps the rowids of
// the notebook's sources under the canonical (NFC) forms of their title and
// locator. Only sources under the new source's key can have a title and a
// locator canonically equivalent to it, so only their payloads are read and
// their texts compared, in rowid order. The answer is the one of comparing
// against every source: the first, in insertion order, whose title, text and
// locator are each canonically equivalent to the given ones.
//
// This rests on rows of the sources table only ever being inserted, never
// changed or deleted (no statement of the store does either): what the index
// has read stays true, and the rows that another connection added since are
// exactly those with larger rowids. SQLite's data_version tells when another
// connection has committed; the index then reads the notebook's rows it has
// not seen. The first check of a notebook reads and decodes all of its
// sources once, and a payload that does not decode fails the check with the
// decoder's error, as reading the whole listing does.
//
// The store calls it under its own lock, with the write transaction of the
// add open, so the file cannot change between the check and the insert.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "notebookcore/NotebookSource.h"
#include "notebookcore/SQLiteConnection.h"

namespace tovrin::notebookcore {

class SourceIndex {
 public:
  // The notebook's first source, in rowid order, whose title, text and
  // locator are each canonically equivalent to the given ones.
  std::optional<NotebookSource> findDuplicate(SQLiteConnection& connection, const std::string& notebookID,
                                              std::string_view title, std::string_view text,
                                              std::string_view locator);

  // Records a source that this index's connection inserted, once its
  // transaction has committed.
  void added(const std::string& notebookID, std::int64_t rowid, std::string_view title,
             std::string_view locator);

 private:
  struct Notebook {
    bool read = false;
    std::string dataVersion;  // of the connection when the rows were last read
    std::int64_t lastRowid = 0;
    std::unordered_map<std::string, std::vector<std::int64_t>> rowids;  // by key, ascending
  };

  // Brings the notebook's entry up to date with the committed rows.
  Notebook& current(SQLiteConnection& connection, const std::string& notebookID);

  std::unordered_map<std::string, Notebook> notebooks_;
};

}  // namespace tovrin::notebookcore
