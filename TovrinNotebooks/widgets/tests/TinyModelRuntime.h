// The process's real CPU engine, made to load one tiny model (random
// weights, the runtime's test tokenizer) whatever folder it is asked to
// load. The model library accepts a catalog model's folder only when its
// configuration states that model's real sizes, which a tiny model cannot,
// so the library checks the catalog folder and the engine runs the tiny one.
#pragma once

#include <filesystem>
#include <memory>

#include "TinyModels.h"
#include "lm/Runtime.h"

namespace tovrin::notebooks::testing {

class TinyModelRuntime final : public lm::Runtime {
 public:
  explicit TinyModelRuntime(std::filesystem::path tinyFolder) : tinyFolder_(std::move(tinyFolder)) {
    lm::testing::writeTinyModel(lm::testing::TinyArchitecture::Qwen35, tinyFolder_);
  }

  std::shared_ptr<lm::ModelContainer> load(const std::filesystem::path&, const lm::TokenizerLoader& tokenizerLoader,
                                           std::stop_token stop) override {
    return engine_.load(tinyFolder_, tokenizerLoader, std::move(stop));
  }
  std::int64_t activeMemoryBytes() const override { return engine_.activeMemoryBytes(); }
  std::int64_t cacheMemoryBytes() const override { return engine_.cacheMemoryBytes(); }
  void setCacheLimit(std::size_t bytes) override { engine_.setCacheLimit(bytes); }
  void clearCache() override { engine_.clearCache(); }

 private:
  std::filesystem::path tinyFolder_;
  lm::Runtime& engine_ = lm::sharedRuntime();
};

}  // namespace tovrin::notebooks::testing
