/*
 * Keeps notebooks, sources, messages and notes in one SQLite file, each row holding its record as
 * a JSON payload beside the ids used for filtering. Adding a source runs in a single transaction
 * that checks for a duplicate, stores the source, cuts its text into overlapping passages and
 * enters each passage in a full-text index. Search turns free text into a match expression and
 * ranks those passages. Methods that use the connection lock mutex_ first, while the helpers list
 * and insertSource rely on their caller holding it.
 */
#include "notebookcore/NotebookStore.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "OriginalFiles.h"
#include "PassageSearch.h"
#include "Payload.h"
#include "SourceIndex.h"
#include "foundation/Unicode.h"
#include "notebookcore/NotebookSearch.h"
#include "notebookcore/NotebookStoreError.h"

namespace tovrin::notebookcore {
namespace fs = std::filesystem;
using foundation::Uuid;

namespace {

constexpr const char* kDatabaseName = "notebooks.sqlite";
// In WAL mode recent commits can sit in the -wal file, so the main file alone would understate the
// space used. The companions may be absent, hence the existence check in sizeIfExists.
constexpr std::array<const char*, 3> kDatabaseFiles = {"notebooks.sqlite", "notebooks.sqlite-wal",
                                                       "notebooks.sqlite-shm"};
constexpr const char* kOriginalsFolder = "Originals";
constexpr const char* kUntitledNotebook = "Untitled notebook";

// Run in this order on every open; each is safe on an existing file.
constexpr std::array<const char*, 9> kSchema = {
    "PRAGMA foreign_keys = ON",
    "PRAGMA journal_mode = WAL",
    "CREATE TABLE IF NOT EXISTS notebooks (id TEXT PRIMARY KEY, payload TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sources (id TEXT PRIMARY KEY, notebook_id TEXT NOT NULL REFERENCES "
    "notebooks(id), payload TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sources_notebook ON sources(notebook_id)",
    "CREATE TABLE IF NOT EXISTS chunks (id TEXT PRIMARY KEY, source_id TEXT NOT NULL REFERENCES "
    "sources(id), notebook_id TEXT NOT NULL REFERENCES notebooks(id), payload TEXT NOT NULL)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunk_search USING fts5(chunk_id UNINDEXED, notebook_id "
    "UNINDEXED, text, tokenize='unicode61 remove_diacritics 2')",
    "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, notebook_id TEXT NOT NULL REFERENCES "
    "notebooks(id), payload TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, notebook_id TEXT NOT NULL REFERENCES "
    "notebooks(id), payload TEXT NOT NULL)",
};

// The listings sort by rowid, which follows insertion order because the ids are random and carry
// none.
constexpr const char* kListNotebooks = "SELECT payload FROM notebooks ORDER BY rowid";
constexpr const char* kInsertNotebook = "INSERT INTO notebooks VALUES (?, ?)";
constexpr const char* kListSources = "SELECT payload FROM sources WHERE notebook_id = ? ORDER BY rowid";
constexpr const char* kInsertSource = "INSERT INTO sources VALUES (?, ?, ?)";
constexpr const char* kInsertChunk = "INSERT INTO chunks VALUES (?, ?, ?, ?)";
constexpr const char* kInsertChunkSearch =
    "INSERT INTO chunk_search (chunk_id, notebook_id, text) VALUES (?, ?, ?)";
constexpr const char* kListMessages = "SELECT payload FROM messages WHERE notebook_id = ? ORDER BY rowid";
// Saving an id again replaces the payload in place, so the message keeps its rowid and its
// position in the listing. If the id already belongs to another notebook, the WHERE clause is
// false: the stored row stays as it is and no error is raised.
constexpr const char* kSaveMessage =
    "INSERT INTO messages VALUES (?, ?, ?) ON CONFLICT(id) DO UPDATE SET payload = excluded.payload "
    "WHERE notebook_id = excluded.notebook_id";
constexpr const char* kInsertNote = "INSERT INTO notes VALUES (?, ?, ?)";
constexpr const char* kListNotes = "SELECT payload FROM notes WHERE notebook_id = ? ORDER BY rowid";
// FTS5 keeps its data in ordinary tables named chunk_search_ plus a suffix. GLOB takes the
// underscores literally, where LIKE would treat them as wildcards. With no matching pages the sum
// becomes 0 rather than NULL.
constexpr const char* kFullTextIndexBytes =
    "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name GLOB 'chunk_search_*'";
constexpr const char* kCountSources = "SELECT count(*) FROM sources";

bool isBlank(std::string_view text) { return foundation::trimWhitespaceAndNewlines(text).empty(); }

// Reads the first column of the first row as a number. The whole text has to parse: "12" gives 12,
// while "12x", an empty string, a value too large for Number or a result without rows gives
// nullopt.
template <class Number>
std::optional<Number> parseNumber(const SQLiteConnection::Rows& rows) {
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  const std::string& text = rows.front().front();
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t sizeIfExists(const fs::path& file) { return fs::exists(file) ? fs::file_size(file) : 0; }

}  // namespace

// The folder has to exist before the open, since SQLite creates a missing file but not its
// directory. The lambda reads the parameter rather than root_, so it doesn't depend on the order
// in which the members are initialised.
NotebookStore::NotebookStore(const fs::path& root)
    : root_(root),
      connection_([&root] {
        fs::create_directories(root);
        return SQLiteConnection::open(root / kDatabaseName);
      }()),
      sourceIndex_(std::make_unique<SourceIndex>()) {
  // Foreign key enforcement is a setting of the connection, not of the file, so it must be
  // switched on again at each open.
  for (const char* statement : kSchema) connection_.execute(statement);
}

// Defined here because destroying the unique_ptr needs the complete SourceIndex type.
NotebookStore::~NotebookStore() = default;

// The SQL must take the notebook id as its one parameter and return the payload as its first
// column. It takes no lock; sources, messages and notes hold mutex_ around it.
template <class Record>
std::vector<Record> NotebookStore::list(std::string_view sql, const Uuid& notebookID) {
  return decodePayloads<Record>(connection_.query(sql, {notebookID.string()}));
}

// An unknown index size stays empty, which is distinct from a measured 0. The index bytes lie
// inside the database files, so adding them to databaseBytes would count them twice.
StorageUsage NotebookStore::storageUsage() {
  std::lock_guard lock(mutex_);
  const OriginalFiles originals = measureOriginalFiles(root_ / kOriginalsFolder);

  std::uint64_t databaseBytes = 0;
  for (const char* name : kDatabaseFiles) databaseBytes += sizeIfExists(root_ / name);

  std::optional<std::uint64_t> indexBytes;
  try {
    indexBytes = parseNumber<std::uint64_t>(connection_.query(kFullTextIndexBytes));
  } catch (const NotebookStoreError&) {
    // A SQLite without the dbstat table: the figure is simply not known.
  }

  const std::int64_t excerpts = parseNumber<std::int64_t>(connection_.query(kCountSources)).value_or(0);
  return StorageUsage{originals.count, originals.bytes, databaseBytes, indexBytes, excerpts};
}

std::vector<Notebook> NotebookStore::notebooks() {
  std::lock_guard lock(mutex_);
  return decodePayloads<Notebook>(connection_.query(kListNotebooks));
}

// A blank title is replaced by the default one; other titles are stored as given, with surrounding
// whitespace kept.
Notebook NotebookStore::createNotebook(std::string_view title) {
  std::lock_guard lock(mutex_);
  const Notebook notebook{Uuid::random(), isBlank(title) ? kUntitledNotebook : std::string(title)};
  connection_.query(kInsertNotebook, {notebook.id.string(), encodePayload(notebook)});
  return notebook;
}

std::vector<NotebookSource> NotebookStore::sources(const Uuid& notebookID) {
  std::lock_guard lock(mutex_);
  return list<NotebookSource>(kListSources, notebookID);
}

// Returns the stored source when an equivalent one exists in the notebook, so the id returned may
// be older than this call. Blank text throws emptySource. A notebook id with no row breaks the
// foreign key, and the insert fails. An error before the commit rolls back the source and its
// passages together.
NotebookSource NotebookStore::addSource(const Uuid& notebookID, std::string_view title,
                                        std::string_view text, std::string_view locator) {
  std::lock_guard lock(mutex_);
  if (isBlank(text)) throw NotebookStoreError::emptySource();

  // Encoded before the transaction, so text that cannot be stored fails
  // before the database is touched or compared against.
  const NotebookSource source{Uuid::random(), notebookID, std::string(title), std::string(text),
                              std::string(locator)};
  const std::string payload = encodePayload(source);

  // Taking the write lock before the duplicate check keeps two stores on one
  // file from both adding the same source.
  connection_.execute("BEGIN IMMEDIATE");
  const std::string notebook = notebookID.string();
  try {
    if (std::optional<NotebookSource> existing =
            sourceIndex_->findDuplicate(connection_, notebook, title, text, locator)) {
      // Nothing was written, but the transaction still has to end to release the write lock.
      connection_.execute("COMMIT");
      return std::move(*existing);
    }
    const std::int64_t rowid = insertSource(source, payload);
    connection_.execute("COMMIT");
    // Told only after the commit, so the index can't hold the rowid of a source that was rolled
    // back.
    sourceIndex_->added(notebook, rowid, source.title, source.locator);
    return source;
  } catch (...) {
    try {
      connection_.execute("ROLLBACK");
    } catch (const NotebookStoreError&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

// Must run inside the transaction opened by addSource, because it writes many rows that are only
// valid together. The source goes in first, as its chunks refer to it by foreign key.
std::int64_t NotebookStore::insertSource(const NotebookSource& source, const std::string& payload) {
  const std::string sourceID = source.id.string();
  const std::string notebookID = source.notebookID.string();
  connection_.query(kInsertSource, {sourceID, notebookID, payload});
  // Read at once, since each later insert on this connection replaces the value.
  const std::int64_t rowid = connection_.lastInsertRowid();
  for (std::string& piece : chunks(source.text)) {
    const EvidenceChunk chunk{Uuid::random(), source.id, source.title, source.locator, std::move(piece)};
    const std::string chunkID = chunk.id.string();
    connection_.query(kInsertChunk, {chunkID, sourceID, notebookID, encodePayload(chunk)});
    const std::int64_t chunkRowid = connection_.lastInsertRowid();
    connection_.query(kInsertChunkSearch, {chunkID, notebookID, chunk.text});
    // The search reads a ranked passage by its index row's rowid.
    if (connection_.lastInsertRowid() != chunkRowid) throw passageIndexOutOfStep();
  }
  return rowid;
}

// Text that yields no terms, or a limit below 1, returns nothing without touching the database.
// Larger limits are capped at kMaxSearchResults.
std::vector<EvidenceChunk> NotebookStore::search(const Uuid& notebookID, std::string_view text,
                                                 std::int64_t limit) {
  const std::string match = matchExpression(text);
  if (match.empty() || limit < 1) return {};
  std::lock_guard lock(mutex_);
  return searchPassages(connection_, match, notebookID.string(), std::min(limit, kMaxSearchResults));
}

// Builds an FTS5 expression that matches passages holding at least one of the terms. Given the
// terms Beta, alpha and beta, it lowercases and sorts them, drops the repeat and returns "alpha"
// OR "beta". The quotes make FTS5 read a term such as and or near as text instead of query syntax.
std::string NotebookStore::matchExpression(std::string_view text) {
  // Sorted and compared by composed form, so equivalent spellings are one term.
  std::vector<std::pair<std::string, std::string>> terms;  // composed form, term
  for (const std::string& term : NotebookSearch::terms(text)) {
    std::string lower = foundation::lowercased(term);
    std::string composed = foundation::nfc(lower);
    terms.emplace_back(std::move(composed), std::move(lower));
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              terms.end());
  // The cut comes after sorting, so the terms kept are the first in composed order, not the first
  // typed.
  if (terms.size() > kMaxSearchTerms) terms.resize(kMaxSearchTerms);

  std::string match;
  for (const auto& [composed, term] : terms) {
    if (!match.empty()) match += " OR ";
    match += '"' + term + '"';
  }
  return match;
}

std::vector<NotebookMessage> NotebookStore::messages(const Uuid& notebookID) {
  std::lock_guard lock(mutex_);
  return list<NotebookMessage>(kListMessages, notebookID);
}

void NotebookStore::saveMessage(const NotebookMessage& message) {
  std::lock_guard lock(mutex_);
  connection_.query(kSaveMessage, {message.id.string(), message.notebookID.string(), encodePayload(message)});
}

void NotebookStore::addNote(const Uuid& notebookID, std::string_view title, std::string_view text) {
  std::lock_guard lock(mutex_);
  const NotebookNote note{Uuid::random(), notebookID, std::string(title), std::string(text)};
  connection_.query(kInsertNote, {note.id.string(), notebookID.string(), encodePayload(note)});
}

std::vector<NotebookNote> NotebookStore::notes(const Uuid& notebookID) {
  std::lock_guard lock(mutex_);
  return list<NotebookNote>(kListNotes, notebookID);
}

// Cuts text into pieces of kChunkLength graphemes, each starting kChunkOverlap before the previous
// end, so a phrase at a cut can still appear whole. With a length of 10 and an overlap of 2, 25
// characters would give 0-10, 8-18 and 16-25. The overlap must stay below the length, or start
// would never advance.
std::vector<std::string> NotebookStore::chunks(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  const std::vector<std::size_t> boundaries = foundation::graphemeBoundaries(text);
  const std::size_t characters = boundaries.size() - 1;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(start + kChunkLength, characters);
    // Positions count graphemes while substr takes bytes; boundaries translates between them, so
    // no character is split.
    pieces.emplace_back(text.substr(boundaries[start], boundaries[end] - boundaries[start]));
    if (end == characters) break;
    start = end - kChunkOverlap;
  }
  return pieces;
}

}  // namespace tovrin::notebookcore
