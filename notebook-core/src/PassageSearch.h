// The passage search of NotebookStore::search. It returns the rows, in the
// order, of the statement
//
//   SELECT chunks.payload FROM chunk_search JOIN chunks ON chunks.id =
//   chunk_search.chunk_id WHERE chunk_search MATCH ? AND chunks.notebook_id = ?
//   ORDER BY bm25(chunk_search), chunks.rowid LIMIT ?
//
// without carrying the payload of every match through the join and the sort:
// the full-text index ranks the matches by rowid alone, and payloads are read
// for the returned rows only.
//
// The equivalence rests on one condition: the chunk_search row with rowid r
// indexes the chunks row with rowid r, with the same id and notebook id.
// addSource inserts each passage's two rows one after the other in one
// transaction, and nothing deletes from either table, so SQLite gives both
// rows the next rowid of their table. Ordering by chunk_search's rowid is then
// ordering by chunks.rowid, so ties in bm25 are broken alike, and a ranked
// row's passage is read by its rowid. The condition is checked where it could
// break: addSource compares the two new rowids of every passage, and every
// passage read here must carry the ranked row's id; a mismatch fails with
// passageIndexOutOfStep() rather than returning rows the statement would not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/NotebookStoreError.h"
#include "notebookcore/SQLiteConnection.h"

namespace tovrin::notebookcore {

// At most `rows` passages of the notebook that match the FTS5 expression
// `match`, best first by bm25, ties earlier-added first.
std::vector<EvidenceChunk> searchPassages(SQLiteConnection& connection, const std::string& match,
                                          const std::string& notebookID, std::int64_t rows);

// The failure when a passage and its index row do not share their rowid.
NotebookStoreError passageIndexOutOfStep();

}  // namespace tovrin::notebookcore
