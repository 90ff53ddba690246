// Import from the other local model application's folder.
#include <system_error>

#include <sys/stat.h>

#include "ModelFiles.h"
#include "ModelLibraryMessages.h"
#include "foundation/AtomicFile.h"
#include "foundation/Cancellation.h"
#include "foundation/Uuid.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookError.h"
#include "settings/DataFolders.h"

namespace tovrin::notebookcore {
namespace fs = std::filesystem;

std::optional<fs::path> ModelLibrary::existingFolder(std::string_view id) const {
  const ModelCatalog& entry = ModelCatalog::find(id);
  if (!entry.existingFolder) return std::nullopt;
  fs::path source = settings::homeFolder() / ".lmstudio" / "models" / *entry.existingFolder;
  try {
    validateFolder(source, entry);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return source;
}

void ModelLibrary::importExisting(std::string_view id, std::stop_token stop) {
  const ModelCatalog& entry = ModelCatalog::find(id);
  // Imports run one at a time, so a second import of the same model finds it
  // installed instead of failing on the move.
  std::lock_guard importing(importMutex_);
  const std::optional<fs::path> source = existingFolder(entry.id);
  if (!source) throw NotebookError(messages::kNoExistingModel);
  if (isInstalled(entry)) return;

  fs::create_directories(root_);
  const fs::path staging = root_ / ("import-" + foundation::Uuid::random().string());
  try {
    fs::create_directory(staging);
    for (const fs::directory_entry& file : fs::directory_iterator(*source)) {
      checkCancelled(stop);
      const std::string name = file.path().filename().string();
      if (!isModelFileName(name)) continue;
      const struct stat status = linkStatus(file.path());
      if (S_ISLNK(status.st_mode)) throw NotebookError(messages::kImportFoundLink);
      // Folders and special files with a model file's name are not model files.
      if (!S_ISREG(status.st_mode)) continue;
      copyRegularFile(file.path(), staging / name, stop);
    }
    validateFolder(staging, entry);
    foundation::moveNoReplace(staging, root_ / entry.folderName());
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
}

}  // namespace tovrin::notebookcore
