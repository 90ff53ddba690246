/*
 * Chooses the engine from the saved setting, falling back to the first local model and asking for
 * a write-back when the saved id is unknown.
 */
#include "notebooks/EngineSetting.h"

#include "notebookcore/NotebookEngineModel.h"

namespace tovrin::notebooks {

namespace engines = notebookcore::NotebookEngineModel;

EngineSetting resolveEngineSetting(const std::optional<std::string>& stored) {
  const std::string fallback(engines::localModels.front());
  if (!stored) return {fallback, false};
  if (*stored == engines::sourceSearch || engines::isLocalModel(*stored)) return {*stored, false};
  return {fallback, true};
}

}  // namespace tovrin::notebooks
