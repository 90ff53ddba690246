// Measuring the copies of imported files under the data folder's "Originals".
#pragma once

#include <cstdint>
#include <filesystem>

namespace tovrin::notebookcore {

struct OriginalFiles {
  std::int64_t count = 0;
  std::uint64_t bytes = 0;
};

// Walks `folder` recursively, hidden items included, counting regular files
// and summing their sizes. A symbolic link is neither counted nor followed.
// A missing folder gives 0 files and 0 bytes. A folder that cannot be listed
// throws NotebookStoreError::database("Could not read original file sizes.");
// a failure while walking or reading an item throws the file system's error.
OriginalFiles measureOriginalFiles(const std::filesystem::path& folder);

}  // namespace tovrin::notebookcore
