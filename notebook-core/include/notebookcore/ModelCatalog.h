// The three models the notebooks can run, and how the library names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::notebookcore {

struct ModelCatalog {
  std::string id;          // the model id used throughout the system
  std::string repository;  // the repository on the model repository service
  // The same model's folder under the other local model application's
  // ".lmstudio/models" (organisation/repository); absent when none is known.
  std::optional<std::string> existingFolder;
  int hiddenSize = 0;  // "hidden_size" that the model's config.json must state
  int layers = 0;      // "num_hidden_layers" that it must state

  // The id with every "/" replaced by "--". It names the model's folder in
  // the library, its download job (and job id) and its partial folder.
  std::string folderName() const;

  // The catalog, in the engines' order.
  static const std::vector<ModelCatalog>& all();

  // The first entry whose id or folder name equals `idOrFolderName` exactly.
  // Throws NotebookError "Choose a supported local model." when none does.
  static const ModelCatalog& find(std::string_view idOrFolderName);
};

}  // namespace tovrin::notebookcore
