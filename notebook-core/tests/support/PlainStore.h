// The store's duplicate check and passage search in their plain form, run on
// a connection of their own: the check reads and compares every source of
// the notebook, and the search runs one statement that joins every match with
// its passage and sorts the matches with their payloads. Tests and the
// benchmark hold the store's own answers against these.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Json.h"
#include "foundation/Unicode.h"
#include "foundation/Uuid.h"
#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/NotebookSource.h"
#include "notebookcore/NotebookStore.h"
#include "notebookcore/SQLiteConnection.h"

namespace tovrin::notebookcore::plain {

inline constexpr const char* kListSources =
    "SELECT payload FROM sources WHERE notebook_id = ? ORDER BY rowid";
inline constexpr const char* kSearch =
    "SELECT chunks.payload FROM chunk_search JOIN chunks ON chunks.id = "
    "chunk_search.chunk_id\n"
    "WHERE chunk_search MATCH ? AND chunks.notebook_id = ?\n"
    "ORDER BY bm25(chunk_search), chunks.rowid LIMIT ?";

// The first source of the notebook, in rowid order, whose title, text and
// locator are each canonically equivalent to the given ones.
inline std::optional<NotebookSource> duplicate(SQLiteConnection& connection,
                                               const foundation::Uuid& notebookID, std::string_view title,
                                               std::string_view text, std::string_view locator) {
  std::vector<NotebookSource> sources;
  for (const SQLiteConnection::Row& row : connection.query(kListSources, {notebookID.string()})) {
    sources.push_back(NotebookSource::fromJson(foundation::parseJson(row.at(0))));
  }
  for (NotebookSource& source : sources) {
    if (foundation::canonicallyEquivalent(source.title, title) &&
        foundation::canonicallyEquivalent(source.locator, locator) &&
        foundation::canonicallyEquivalent(source.text, text)) {
      return std::move(source);
    }
  }
  return std::nullopt;
}

inline std::vector<EvidenceChunk> search(SQLiteConnection& connection, const foundation::Uuid& notebookID,
                                         std::string_view text, std::int64_t limit) {
  const std::string match = NotebookStore::matchExpression(text);
  if (match.empty() || limit < 1) return {};
  const std::int64_t rows = std::min(limit, NotebookStore::kMaxSearchResults);
  std::vector<EvidenceChunk> passages;
  for (const SQLiteConnection::Row& row :
       connection.query(kSearch, {match, notebookID.string(), std::to_string(rows)})) {
    passages.push_back(EvidenceChunk::fromJson(foundation::parseJson(row.at(0))));
  }
  return passages;
}

}  // namespace tovrin::notebookcore::plain
