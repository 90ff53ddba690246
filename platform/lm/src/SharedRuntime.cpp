#include "lm/Runtime.h"

namespace tovrin::lm {
namespace {

// Stands in until the CPU engine exists: loading reports that no engine is
// available, and there is no memory to account for.
class UnavailableRuntime final : public Runtime {
 public:
  std::shared_ptr<ModelContainer> load(const std::filesystem::path&, const TokenizerLoader&,
                                       std::stop_token) override {
    throw RuntimeError("This build has no engine that can run local language models.");
  }
  std::int64_t activeMemoryBytes() const override { return 0; }
  std::int64_t cacheMemoryBytes() const override { return 0; }
  void setCacheLimit(std::size_t) override {}
  void clearCache() override {}
};

}  // namespace

Runtime& sharedRuntime() {
  static UnavailableRuntime runtime;
  return runtime;
}

}  // namespace tovrin::lm
