// The CPU engine behind the Runtime interface: loads a model folder
// (architecture from config.json, weights memory-mapped, tokenizer from the
// caller's loader) into a container that runs one chat turn at a time.
#pragma once

#include "lm/Runtime.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::lm::engine {

class MemoryLedger;

class CpuRuntime final : public Runtime {
 public:
  CpuRuntime(MemoryLedger& ledger, ThreadPool& pool) : ledger_(ledger), pool_(pool) {}

  std::shared_ptr<ModelContainer> load(const std::filesystem::path& folder, const TokenizerLoader& tokenizerLoader,
                                       std::stop_token stop) override;
  std::int64_t activeMemoryBytes() const override;
  std::int64_t cacheMemoryBytes() const override;
  void setCacheLimit(std::size_t bytes) override;
  void clearCache() override;

 private:
  MemoryLedger& ledger_;
  ThreadPool& pool_;
};

}  // namespace tovrin::lm::engine
