#include "SourceIndex.h"

#include <utility>

#include "Payload.h"
#include "foundation/Unicode.h"

namespace tovrin::notebookcore {
namespace {

constexpr const char* kDataVersion = "PRAGMA data_version";
constexpr const char* kSourcesAfter =
    "SELECT rowid, payload FROM sources WHERE notebook_id = ? AND rowid > ? "
    "ORDER BY rowid";
constexpr const char* kSourcePayload = "SELECT payload FROM sources WHERE rowid = ?";

// Equal keys exactly when both titles and both locators are canonically
// equivalent; the length prefix keeps a title from running into its locator.
std::string key(std::string_view title, std::string_view locator) {
  const std::string composedTitle = foundation::nfc(title);
  return std::to_string(composedTitle.size()) + ':' + composedTitle + foundation::nfc(locator);
}

bool sameSource(const NotebookSource& source, std::string_view title, std::string_view text,
                std::string_view locator) {
  // Cheap fields first: the text comparison may normalise whole documents.
  return foundation::canonicallyEquivalent(source.title, title) &&
         foundation::canonicallyEquivalent(source.locator, locator) &&
         foundation::canonicallyEquivalent(source.text, text);
}

}  // namespace

SourceIndex::Notebook& SourceIndex::current(SQLiteConnection& connection, const std::string& notebookID) {
  std::string version = connection.query(kDataVersion).at(0).at(0);
  Notebook& notebook = notebooks_[notebookID];
  if (notebook.read && notebook.dataVersion == version) return notebook;

  // Decoded in full before anything is kept, so a payload that fails leaves
  // the entry as it was, to be read again by the next check.
  const SQLiteConnection::Rows rows =
      connection.query(kSourcesAfter, {notebookID, std::to_string(notebook.lastRowid)});
  std::vector<std::pair<std::int64_t, std::string>> keys;
  keys.reserve(rows.size());
  for (const SQLiteConnection::Row& row : rows) {
    const NotebookSource source = NotebookSource::fromJson(foundation::parseJson(row.at(1)));
    keys.emplace_back(std::stoll(row.at(0)), key(source.title, source.locator));
  }
  for (auto& [rowid, sourceKey] : keys) {
    notebook.rowids[std::move(sourceKey)].push_back(rowid);
    notebook.lastRowid = rowid;
  }
  notebook.read = true;
  notebook.dataVersion = std::move(version);
  return notebook;
}

std::optional<NotebookSource> SourceIndex::findDuplicate(SQLiteConnection& connection,
                                                         const std::string& notebookID,
                                                         std::string_view title, std::string_view text,
                                                         std::string_view locator) {
  const Notebook& notebook = current(connection, notebookID);
  const auto candidates = notebook.rowids.find(key(title, locator));
  if (candidates == notebook.rowids.end()) return std::nullopt;
  for (std::int64_t rowid : candidates->second) {
    NotebookSource source =
        decodePayloads<NotebookSource>(connection.query(kSourcePayload, {std::to_string(rowid)})).at(0);
    if (sameSource(source, title, text, locator)) return source;
  }
  return std::nullopt;
}

void SourceIndex::added(const std::string& notebookID, std::int64_t rowid, std::string_view title,
                        std::string_view locator) {
  // An entry that was never read is read whole by its next check.
  const auto found = notebooks_.find(notebookID);
  if (found == notebooks_.end() || !found->second.read) return;
  Notebook& notebook = found->second;
  notebook.rowids[key(title, locator)].push_back(rowid);
  notebook.lastRowid = rowid;
}

}  // namespace tovrin::notebookcore
