/*
 * Totals the number and size of regular files below a folder, turning only a failure to open that
 * folder into a store error.
 */
#include "OriginalFiles.h"

#include <optional>

#include "notebookcore/NotebookStoreError.h"

namespace tovrin::notebookcore {
namespace fs = std::filesystem;

OriginalFiles measureOriginalFiles(const fs::path& folder) {
  OriginalFiles totals;
  if (!fs::exists(folder)) return totals;

  std::optional<fs::recursive_directory_iterator> walk;
  try {
    walk.emplace(folder);  // never follows links below the folder itself
  } catch (const fs::filesystem_error&) {
    throw NotebookStoreError::database("Could not read original file sizes.");
  }
  for (const fs::directory_entry& entry : *walk) {
    // Tested first because is_regular_file follows links and would count the target.
    if (entry.is_symlink()) continue;
    if (entry.is_regular_file()) {
      totals.count += 1;
      totals.bytes += entry.file_size();
    }
  }
  return totals;
}

}  // namespace tovrin::notebookcore
