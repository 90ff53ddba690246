/*
 * Holds the fixed table of supported models and finds entries in it by id or folder name.
 */
#include "notebookcore/ModelCatalog.h"

#include "ModelLibraryMessages.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {

// Makes the id usable as a single path component: "qwen/qwen3.5-9b" becomes "qwen--qwen3.5-9b".
std::string ModelCatalog::folderName() const {
  std::string name;
  for (const char c : id) {
    if (c == '/') name += "--"; else name += c;
  }
  return name;
}

const std::vector<ModelCatalog>& ModelCatalog::all() {
  static const std::vector<ModelCatalog> catalog = {
      {"qwen/qwen3.5-9b", "lmstudio-community/Qwen3.5-9B-MLX-4bit", "lmstudio-community/Qwen3.5-9B-MLX-4bit",
       4096, 32},
      {"google/gemma-4-e2b", "mlx-community/gemma-4-e2b-it-4bit", "lmstudio-community/gemma-4-E2B-it-MLX-4bit",
       1536, 35},
      {"google/gemma-4-e4b", "mlx-community/gemma-4-e4b-it-4bit", std::nullopt, 2560, 42},
  };
  return catalog;
}

// Throws when nothing matches. The returned reference stays valid until the program ends, because
// the table is a static.
const ModelCatalog& ModelCatalog::find(std::string_view idOrFolderName) {
  for (const ModelCatalog& entry : all()) {
    if (entry.id == idOrFolderName || entry.folderName() == idOrFolderName) return entry;
  }
  throw NotebookError(messages::kUnsupportedModel);
}

}  // namespace tovrin::notebookcore
