// Chooses the architecture from config.json's "model_type" and builds the
// model from its tensors.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "engine/LanguageModel.h"
#include "engine/ModelConfig.h"
#include "engine/Safetensors.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::lm::engine {

class MemoryLedger;

// Builds a model from a configuration and tensors (a folder's, or made in
// memory). Throws RuntimeError for an unsupported model type or weights
// that do not fit the configuration.
std::unique_ptr<LanguageModel> buildModel(const Json& config, TensorStore store, MemoryLedger& ledger,
                                          ThreadPool& pool);

// Reads "config.json" and the weights of a model folder.
std::unique_ptr<LanguageModel> loadModelFolder(const std::filesystem::path& folder, const Json& config,
                                               MemoryLedger& ledger, ThreadPool& pool, std::stop_token stop);

}  // namespace tovrin::lm::engine
