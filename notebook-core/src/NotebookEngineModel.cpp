/*
 * Tells local models from other engine ids and gives ids a readable name, both by exact comparison
 * with fixed lists.
 */
#include "notebookcore/NotebookEngineModel.h"

#include <algorithm>
#include <utility>

namespace tovrin::notebookcore::NotebookEngineModel {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDisplayNames = {{
    {sourceSearch, "Source search"},
    {"qwen/qwen3.5-9b", "Qwen3.5 9B"},
    {"google/gemma-4-e2b", "Gemma 4 E2B"},
    {"google/gemma-4-e4b", "Gemma 4 E4B"},
}};

}  // namespace

bool isLocalModel(std::string_view id) {
  return std::find(localModels.begin(), localModels.end(), id) != localModels.end();
}

std::string displayName(std::string_view id) {
  for (const auto& [engine, name] : kDisplayNames) {
    if (engine == id) return std::string(name);
  }
  // An id without an entry is shown as it is, so a new model appears under its raw id until it is
  // listed here.
  return std::string(id);
}

}  // namespace tovrin::notebookcore::NotebookEngineModel
