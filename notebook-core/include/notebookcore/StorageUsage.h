// The storage report of the notebook library (see NotebookStore::storageUsage).
#pragma once

#include <cstdint>
#include <optional>

namespace tovrin::notebookcore {

struct StorageUsage {
  std::int64_t originalFiles = 0;    // regular files under "Originals"
  std::uint64_t originalBytes = 0;   // their logical sizes, summed
  std::uint64_t databaseBytes = 0;   // the database file and its -wal and -shm companions
  std::optional<std::uint64_t> fullTextIndexBytes;  // absent when it cannot be measured
  std::int64_t excerpts = 0;         // sources, i.e. extracted parts of imported files

  // Originals plus database. The index is not added: its pages lie inside
  // the database file.
  std::uint64_t totalBytes() const { return originalBytes + databaseBytes; }

  friend bool operator==(const StorageUsage&, const StorageUsage&) = default;
};

}  // namespace tovrin::notebookcore
