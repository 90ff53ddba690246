// The JSON text stored in each row's payload column, and reading it back.
#pragma once

#include <string>
#include <vector>

#include "foundation/Json.h"
#include "notebookcore/SQLiteConnection.h"

namespace tovrin::notebookcore {

// Compact JSON of the record; text that is not valid UTF-8 throws
// foundation::JsonError.
template <class Record>
std::string encodePayload(const Record& record) {
  return foundation::dumpCompact(record.toJson());
}

// Decodes the first column of each row, in row order. The first row that does
// not decode fails the whole listing with the decoder's error.
template <class Record>
std::vector<Record> decodePayloads(const SQLiteConnection::Rows& rows) {
  std::vector<Record> records;
  records.reserve(rows.size());
  for (const SQLiteConnection::Row& row : rows) {
    records.push_back(Record::fromJson(foundation::parseJson(row.at(0))));
  }
  return records;
}

}  // namespace tovrin::notebookcore
