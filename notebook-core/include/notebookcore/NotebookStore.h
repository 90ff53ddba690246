// The notebook library's persistence: one SQLite database,
// root/"notebooks.sqlite", holding notebooks, their sources, the passages cut
// from the sources with a full-text index over them, saved messages and notes.
//
// Every row is an id, one or two owner ids and the record's JSON. Rows are
// only inserted, in the order the listings return them; the one change of an
// existing row is the replacement of a message by a message with the same id
// in the same notebook. Nothing here deletes or renames anything.
//
// A store is a serialized service object: each operation is a blocking call
// that takes the store's own lock, so it is safe from any thread and runs
// from start to end without interleaving. Several stores may open the same
// root at once (write-ahead log, 5000 ms busy timeout); they share nothing
// but the files.
//
// Failures: NotebookStoreError (see there) for SQLite failures and empty
// sources; foundation::JsonError when a stored payload does not read back or
// a text to be stored is not valid UTF-8; std::filesystem::filesystem_error
// from the file system. A failed operation stores nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Uuid.h"
#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/Notebook.h"
#include "notebookcore/NotebookMessage.h"
#include "notebookcore/NotebookNote.h"
#include "notebookcore/NotebookSource.h"
#include "notebookcore/SQLiteConnection.h"
#include "notebookcore/StorageUsage.h"

namespace tovrin::notebookcore {

class SourceIndex;

class NotebookStore {
 public:
  // Passages are windows of this many user-perceived characters (extended
  // grapheme clusters), each starting kChunkOverlap characters before the end
  // of the previous one.
  static constexpr std::size_t kChunkLength = 1600;
  static constexpr std::size_t kChunkOverlap = 160;
  // A search binds at most this many terms and returns at most this many
  // passages, whatever the caller asks.
  static constexpr std::size_t kMaxSearchTerms = 64;
  static constexpr std::int64_t kMaxSearchResults = 100;

  // Creates the root folder (and its parents) when missing, opens
  // root/"notebooks.sqlite" and makes sure the schema exists. Safe to run on
  // an existing database; nothing is changed in it.
  explicit NotebookStore(const std::filesystem::path& root);
  virtual ~NotebookStore();

  NotebookStore(const NotebookStore&) = delete;
  NotebookStore& operator=(const NotebookStore&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Sizes of the whole library: the regular files under root/"Originals"
  // (symbolic links neither counted nor followed), the database with its
  // companions, the full-text index pages inside it (absent when they cannot
  // be measured) and the number of sources.
  virtual StorageUsage storageUsage();

  // Every notebook, oldest first.
  virtual std::vector<Notebook> notebooks();

  // A new notebook. A title that is empty after trimming white space and line
  // breaks becomes "Untitled notebook"; any other title is kept untrimmed.
  virtual Notebook createNotebook(std::string_view title);

  // The notebook's sources, oldest first.
  virtual std::vector<NotebookSource> sources(const foundation::Uuid& notebookID);

  // Adds one source with its passages and their index entries in one
  // transaction: afterwards the notebook holds all of it or none of it.
  // When the notebook already holds a source whose title, text and locator
  // are each canonically equivalent to the given ones, that source is
  // returned and nothing is added. The text is stored and cut exactly as
  // given; one that is empty after trimming fails with emptySource.
  // The check reads only the sources whose title and locator are equivalent
  // to the new ones, once the store has read the notebook's sources the
  // first time.
  virtual NotebookSource addSource(const foundation::Uuid& notebookID, std::string_view title,
                                   std::string_view text, std::string_view locator);

  // The notebook's passages that best match the terms of `text` (any term
  // matches), best first by bm25, ties in the order they were added. At most
  // min(limit, kMaxSearchResults); only the first kMaxSearchTerms terms in
  // sorted order are used. No terms, or a limit below 1, gives an empty list
  // without touching the database. The matches are ranked on the index
  // alone; payloads are read for the returned passages only.
  virtual std::vector<EvidenceChunk> search(const foundation::Uuid& notebookID, std::string_view text,
                                            std::int64_t limit);

  // The notebook's messages, oldest first.
  virtual std::vector<NotebookMessage> messages(const foundation::Uuid& notebookID);

  // Inserts the message, or replaces the payload of the message with the same
  // id in the same notebook, which keeps its place. A message with that id in
  // another notebook is left unchanged and nothing is reported: a message
  // never moves between notebooks.
  virtual void saveMessage(const NotebookMessage& message);

  // Adds a note with the given title and text, untrimmed.
  virtual void addNote(const foundation::Uuid& notebookID, std::string_view title, std::string_view text);

  // The notebook's notes, oldest first.
  virtual std::vector<NotebookNote> notes(const foundation::Uuid& notebookID);

  // The passage texts of `text` (see kChunkLength). An empty text gives none;
  // a text of at most kChunkLength characters gives itself.
  static std::vector<std::string> chunks(std::string_view text);

  // The FTS5 match expression of a search text: its sorted, distinct terms
  // (at most kMaxSearchTerms), each in double quotes, joined by " OR "; empty
  // when there are no terms.
  static std::string matchExpression(std::string_view text);

 private:
  template <class Record>
  std::vector<Record> list(std::string_view sql, const foundation::Uuid& notebookID);

  // Inserts the source with its passages and their index rows; returns the
  // source's rowid.
  std::int64_t insertSource(const NotebookSource& source, const std::string& payload);

  std::mutex mutex_;
  const std::filesystem::path root_;
  SQLiteConnection connection_;
  std::unique_ptr<SourceIndex> sourceIndex_;
};

}  // namespace tovrin::notebookcore
