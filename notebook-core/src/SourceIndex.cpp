#include "SourceIndex.h"

#include <exception>
#include <utility>

#include "Payload.h"
#include "foundation/ThreadPool.h"
#include "foundation/Unicode.h"

namespace tovrin::notebookcore {
namespace {

constexpr const char* kDataVersion = "PRAGMA data_version";
constexpr const char* kSourcesAfter =
    "SELECT rowid, payload FROM sources WHERE notebook_id = ? AND rowid > ? "
    "ORDER BY rowid";
constexpr const char* kSourcePayload = "SELECT payload FROM sources WHERE rowid = ?";
// Small enough that a few sources of 52 KB spread over every core.
constexpr std::size_t kRowsPerStep = 4;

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

// The key of each row's payload. Decoding whole documents of JSON is what
// the first check of a large notebook waits for, so the rows are shared out
// among the cores; the failure reported is the first row's in rowid order,
// as when decoding one row after another.
std::vector<std::string> decodeKeys(const SQLiteConnection::Rows& rows) {
  std::vector<std::string> keys(rows.size());
  std::vector<std::exception_ptr> failures(rows.size());
  ThreadPool::shared().parallelFor(rows.size(), kRowsPerStep, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      try {
        const NotebookSource source = NotebookSource::fromJson(foundation::parseJson(rows[i].at(1)));
        keys[i] = key(source.title, source.locator);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return keys;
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
  const std::vector<std::string> keys = decodeKeys(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t rowid = std::stoll(rows[i].at(0));
    notebook.rowids[keys[i]].push_back(rowid);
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
