// The on-device language-model runtime: loads a model folder in the Hugging
// Face layout and runs one chat turn at a time.
//
// Runtime is an interface so that callers can be tested with a scripted
// double; sharedRuntime() is the process's real CPU engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lm/TokenFilter.h"
#include "lm/Tokenizer.h"

namespace tovrin::lm {

class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every field of a generation request. Penalties that are absent are not
// applied; their context sizes are then unused.
struct GenerateParameters {
  int maxTokens = 256;
  int maxKVSize = 8192;
  std::optional<int> kvBits;
  int kvGroupSize = 64;
  int quantizedKVStart = 0;
  float temperature = 0.6f;
  float topP = 1.0f;
  int topK = 0;
  float minP = 0.0f;
  std::optional<std::uint64_t> seed;
  std::optional<float> repetitionPenalty;
  int repetitionContextSize = 20;
  std::optional<float> presencePenalty;
  int presenceContextSize = 20;
  std::optional<float> frequencyPenalty;
  int frequencyContextSize = 20;
  int prefillStepSize = 512;
  // Restricts the tokens of the reply as it is generated; none: no
  // restriction.
  std::shared_ptr<const TokenFilter> tokenFilter;
};

// Builds the tokenizer of a model folder; supplied by the caller.
using TokenizerLoader =
    std::function<std::shared_ptr<const Tokenizer>(const std::filesystem::path& folder)>;

// A loaded model and its tokenizer. Used by one call at a time.
class ModelContainer {
 public:
  virtual ~ModelContainer() = default;

  virtual const Tokenizer& tokenizer() const = 0;

  // One chat turn: renders `messages` with the chat template and
  // `templateContext`, processes the prompt and generates until an end token
  // or parameters.maxTokens. Checks `stop` between tokens and throws
  // tovrin::Cancelled when it is requested. Returns the decoded reply.
  virtual std::string generate(const std::vector<ChatMessage>& messages,
                               const GenerateParameters& parameters, const Json& templateContext,
                               std::stop_token stop) = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Loads the folder; the architecture is chosen from config.json's
  // "model_type". Throws RuntimeError (or the tokenizer loader's error).
  virtual std::shared_ptr<ModelContainer> load(const std::filesystem::path& folder,
                                               const TokenizerLoader& tokenizerLoader,
                                               std::stop_token stop) = 0;

  // Process-wide memory figures and controls, in bytes.
  virtual std::int64_t activeMemoryBytes() const = 0;
  virtual std::int64_t cacheMemoryBytes() const = 0;
  virtual void setCacheLimit(std::size_t bytes) = 0;
  virtual void clearCache() = 0;
};

// The process's CPU engine, created on first use.
Runtime& sharedRuntime();

// A conversation over a container with system instructions, parameters and
// an extra chat-template context, and no tools. Keeps no history between
// calls to respond() beyond what it was built with.
class ChatSession {
 public:
  ChatSession(std::shared_ptr<ModelContainer> container, std::string instructions,
              GenerateParameters parameters, Json templateContext);

  // One whole reply to `userText`.
  std::string respond(std::string_view userText, std::stop_token stop);

 private:
  std::shared_ptr<ModelContainer> container_;
  std::string instructions_;
  GenerateParameters parameters_;
  Json templateContext_;
};

}  // namespace tovrin::lm
