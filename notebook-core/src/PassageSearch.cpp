#include "PassageSearch.h"

#include <utility>

#include "Payload.h"

namespace tovrin::notebookcore {
namespace {

// bm25 of a row depends on the row and on the statistics of the whole index,
// never on the other conditions of the statement, so both rankings give every
// row the value the join would.
constexpr const char* kRankAll =
    "SELECT rowid FROM chunk_search WHERE chunk_search MATCH ? ORDER BY "
    "bm25(chunk_search), rowid LIMIT ?";
constexpr const char* kRankNotebook =
    "SELECT rowid FROM chunk_search WHERE chunk_search MATCH ? AND notebook_id "
    "= ? "
    "ORDER BY bm25(chunk_search), rowid LIMIT ?";
constexpr const char* kPassage =
    "SELECT chunks.notebook_id, chunks.payload FROM chunks, chunk_search "
    "WHERE chunks.rowid = ?1 AND chunk_search.rowid = ?1 AND "
    "chunk_search.chunk_id = chunks.id";

// Ranking the whole index reads no column but the rowid. It answers alone
// when the notebook's passages fill the first places among this many times
// the rows asked for, as they do when the file holds one notebook or the
// notebook holds most of the passages.
constexpr std::int64_t kPlacesPerRow = 4;

// The notebook id and payload of the passage ranked at `rowid`.
SQLiteConnection::Row passage(SQLiteConnection& connection, const std::string& rowid) {
  SQLiteConnection::Rows found = connection.query(kPassage, {rowid});
  if (found.empty()) throw passageIndexOutOfStep();
  return std::move(found.front());
}

}  // namespace

NotebookStoreError passageIndexOutOfStep() {
  return NotebookStoreError::database("the passage index does not match the passages");
}

std::vector<EvidenceChunk> searchPassages(SQLiteConnection& connection, const std::string& match,
                                          const std::string& notebookID, std::int64_t rows) {
  const auto wanted = static_cast<std::size_t>(rows);
  SQLiteConnection::Rows payloads;
  const std::int64_t places = rows * kPlacesPerRow;
  const SQLiteConnection::Rows ranked = connection.query(kRankAll, {match, std::to_string(places)});
  for (const SQLiteConnection::Row& row : ranked) {
    if (payloads.size() == wanted) break;
    SQLiteConnection::Row found = passage(connection, row.at(0));
    if (found.at(0) == notebookID) payloads.push_back({std::move(found.at(1))});
  }

  // Other notebooks took places the notebook's passages may need: rank the
  // notebook's matches alone, which reads each match's notebook id.
  if (payloads.size() < wanted && ranked.size() == static_cast<std::size_t>(places)) {
    payloads.clear();
    for (const SQLiteConnection::Row& row :
         connection.query(kRankNotebook, {match, notebookID, std::to_string(rows)})) {
      SQLiteConnection::Row found = passage(connection, row.at(0));
      if (found.at(0) != notebookID) throw passageIndexOutOfStep();
      payloads.push_back({std::move(found.at(1))});
    }
  }
  return decodePayloads<EvidenceChunk>(payloads);
}

}  // namespace tovrin::notebookcore
