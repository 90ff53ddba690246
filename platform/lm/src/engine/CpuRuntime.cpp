/*
 * Turns a model folder into a container that answers chat turns. Loading reads the configuration,
 * gets the tokenizer, gathers the stop ids, loads the model and marks which ids may be generated,
 * with cancellation checked between the steps. The container then owns the model and these limits,
 * and each turn runs from chat template through token generation to decoded text under one lock.
 * The memory calls go straight to the ledger that the model is loaded with.
 */
#include "engine/CpuRuntime.h"

#include <mutex>
#include <set>
#include <utility>

#include "engine/Generator.h"
#include "engine/LanguageModel.h"
#include "engine/MemoryLedger.h"
#include "engine/ModelConfig.h"
#include "engine/ModelFactory.h"
#include "foundation/Cancellation.h"

namespace tovrin::lm::engine {
namespace {

// The ids that end a reply: every end-of-sequence id of the configuration
// (top level and text part), of generation_config.json, and the tokenizer's
// end token.
std::set<TokenId> stopTokens(const std::filesystem::path& folder, const Json& config, const Tokenizer& tokenizer) {
  std::set<TokenId> ids;
  const auto add = [&](const Json* value) {
    for (TokenId id : tokenIds(value)) ids.insert(id);
  };
  add(ConfigReader(config).find("eos_token_id"));
  add(ConfigReader(textConfig(config)).find("eos_token_id"));
  const std::filesystem::path generationConfig = folder / "generation_config.json";
  std::error_code error;
  // With an error code, exists() returns false instead of throwing, so a path that can't be
  // examined counts as absent.
  if (std::filesystem::exists(generationConfig, error)) {
    const Json generation = readJsonFile(generationConfig);
    add(ConfigReader(generation).find("eos_token_id"));
  }
  if (const auto eos = tokenizer.eosToken()) {
    // An end token without an id in the vocabulary adds nothing.
    if (const auto id = tokenizer.tokenToId(*eos)) ids.insert(*id);
  }
  return ids;
}

class CpuContainer final : public ModelContainer {
 public:
  CpuContainer(std::shared_ptr<const Tokenizer> tokenizer, std::unique_ptr<LanguageModel> model,
               GenerationLimits limits)
      : tokenizer_(std::move(tokenizer)), model_(std::move(model)), limits_(std::move(limits)) {}

  const Tokenizer& tokenizer() const override { return *tokenizer_; }

  std::string generate(const std::vector<ChatMessage>& messages, const GenerateParameters& parameters,
                       const Json& templateContext, std::stop_token stop) override {
    // Held for the whole reply: a second caller waits here until the first turn's text is decoded.
    std::lock_guard lock(mutex_);
    // Checked after the lock, so a request cancelled while it waited stops before any work.
    checkCancelled(stop);
    const std::vector<TokenId> prompt = tokenizer_->applyChatTemplate(messages, templateContext);
    // Each turn starts its own filter run, which lives until the reply is decoded; without a
    // filter, the generator gets null.
    const std::unique_ptr<TokenFilterRun> filter =
        parameters.tokenFilter ? parameters.tokenFilter->start(*tokenizer_) : nullptr;
    const std::vector<TokenId> reply = generateTokens(*model_, prompt, parameters, limits_, stop, filter.get());
    return tokenizer_->decode(reply, false);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::unique_ptr<LanguageModel> model_;
  GenerationLimits limits_;
};

}  // namespace

std::shared_ptr<ModelContainer> CpuRuntime::load(const std::filesystem::path& folder,
                                                 const TokenizerLoader& tokenizerLoader, std::stop_token stop) {
  checkCancelled(stop);
  const Json config = readJsonFile(folder / "config.json");
  if (!config.is_object()) throw RuntimeError("The model's configuration is not a JSON object.");
  std::shared_ptr<const Tokenizer> tokenizer = tokenizerLoader(folder);
  if (!tokenizer) throw RuntimeError("The model's tokenizer could not be loaded.");
  GenerationLimits limits;
  // Done before the model is loaded, so a bad configuration or tokenizer fails before that work
  // starts.
  limits.stopTokens = stopTokens(folder, config, *tokenizer);
  checkCancelled(stop);
  std::unique_ptr<LanguageModel> model = loadModelFolder(folder, config, ledger_, pool_, stop);
  checkCancelled(stop);
  // Embedding rows past the tokenizer's vocabulary are padding.
  limits.allowed.resize(static_cast<std::size_t>(model->vocabSize()));
  // With vocabSize 8 and a tokenizer that knows ids 0 to 5, entries 0 to 5 become true, 6 and 7
  // false; a gap among the ids is false too.
  for (std::size_t id = 0; id < limits.allowed.size(); ++id) {
    limits.allowed[id] = tokenizer->idToToken(static_cast<TokenId>(id)).has_value();
  }
  return std::make_shared<CpuContainer>(std::move(tokenizer), std::move(model), std::move(limits));
}

std::int64_t CpuRuntime::activeMemoryBytes() const { return ledger_.activeBytes(); }
std::int64_t CpuRuntime::cacheMemoryBytes() const { return ledger_.cacheBytes(); }
void CpuRuntime::setCacheLimit(std::size_t bytes) { ledger_.setCacheLimit(bytes); }
void CpuRuntime::clearCache() { ledger_.clearCache(); }

}  // namespace tovrin::lm::engine
