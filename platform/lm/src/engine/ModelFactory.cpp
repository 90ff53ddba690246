/*
 * Picks a model architecture from the configuration's type string and hands the tensors to that
 * architecture's loader. Opening a folder adds one step before this: the architecture is resolved
 * first, because it decides which tensor names the store leaves out. Both entry points insist on a
 * JSON object, and an unknown or absent type throws before any loader runs.
 */
#include "engine/ModelFactory.h"

#include <string>

#include "engine/Gemma4Model.h"
#include "engine/Qwen35Model.h"
#include "lm/Runtime.h"

namespace tovrin::lm::engine {
namespace {

enum class Architecture { Qwen35, Gemma4 };

Architecture architectureOf(const Json& config) {
  const std::string type = ConfigReader(config).text("model_type", std::string());
  if (type == "qwen3_5") return Architecture::Qwen35;
  if (type == "gemma4" || type == "gemma4_text") return Architecture::Gemma4;
  if (type.empty()) throw RuntimeError("The model's configuration does not name its model type.");
  throw RuntimeError("The model type \"" + type + "\" is not supported.");
}

}  // namespace

std::unique_ptr<LanguageModel> buildModel(const Json& config, TensorStore store, MemoryLedger& ledger,
                                          ThreadPool& pool) {
  if (!config.is_object()) throw RuntimeError("The model's configuration is not a JSON object.");
  // Both enumerators return from the switch, so the null return after it is not reached for any
  // value architectureOf gives.
  switch (architectureOf(config)) {
    case Architecture::Qwen35: return loadQwen35(config, std::move(store), ledger, pool);
    case Architecture::Gemma4: return loadGemma4(config, std::move(store), ledger, pool);
  }
  return nullptr;
}

std::unique_ptr<LanguageModel> loadModelFolder(const std::filesystem::path& folder, const Json& config,
                                               MemoryLedger& ledger, ThreadPool& pool, std::stop_token stop) {
  if (!config.is_object()) throw RuntimeError("The model's configuration is not a JSON object.");
  // The conditional needs both arms to have one type, hence the explicit Filter around each
  // function.
  const TensorStore::Filter filter =
      architectureOf(config) == Architecture::Qwen35 ? TensorStore::Filter(qwen35Ignores) : TensorStore::Filter(gemma4Ignores);
  return buildModel(config, TensorStore::openFolder(folder, filter, stop), ledger, pool);
}

}  // namespace tovrin::lm::engine
