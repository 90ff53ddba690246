// A language-model runtime that plays back scripted replies, for testing the
// code that drives a model without one.
//
// load() builds the container's tokenizer with the caller's loader, as the
// real runtime does, and records the folder. Each chat turn is recorded and
// answered with the next scripted reply, one byte per "token", checking the
// stop token before each; a scripted error is thrown instead. The hook
// whileGenerating runs on the generating thread just before the first token,
// while the caller's model task is in progress.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Cancellation.h"
#include "lm/Runtime.h"

namespace tovrin::notebookcore::testing {

class ScriptedRuntime final : public lm::Runtime {
 public:
  struct Turn {
    std::vector<lm::ChatMessage> messages;
    lm::GenerateParameters parameters;
    lm::Json templateContext;

    const std::string& systemText() const { return messages.front().content; }
    const std::string& userText() const { return messages.back().content; }
  };

  struct Reply {
    std::string text;
    std::optional<std::string> error;  // thrown as lm::RuntimeError
  };

  void reply(std::string text) { replies.push_back({std::move(text), std::nullopt}); }
  void fail(std::string message) { replies.push_back({"", std::move(message)}); }

  std::shared_ptr<lm::ModelContainer> load(const std::filesystem::path& folder,
                                           const lm::TokenizerLoader& tokenizerLoader,
                                           std::stop_token) override {
    loads.push_back(folder);
    if (loadError) throw lm::RuntimeError(*loadError);
    return std::make_shared<Container>(*this, tokenizerLoader(folder));
  }

  std::int64_t activeMemoryBytes() const override { return activeBytes; }
  std::int64_t cacheMemoryBytes() const override { return cacheBytes; }
  void setCacheLimit(std::size_t bytes) override { cacheLimit = bytes; }
  void clearCache() override { ++cacheClears; }

  std::deque<Reply> replies;
  std::function<void()> whileGenerating;
  std::optional<std::string> loadError;

  std::vector<std::filesystem::path> loads;
  std::vector<Turn> turns;
  std::int64_t activeBytes = 0;
  std::int64_t cacheBytes = 0;
  std::optional<std::size_t> cacheLimit;
  int cacheClears = 0;

 private:
  class Container final : public lm::ModelContainer {
   public:
    Container(ScriptedRuntime& owner, std::shared_ptr<const lm::Tokenizer> tokenizer)
        : owner_(owner), tokenizer_(std::move(tokenizer)) {}

    const lm::Tokenizer& tokenizer() const override { return *tokenizer_; }

    std::string generate(const std::vector<lm::ChatMessage>& messages,
                         const lm::GenerateParameters& parameters, const lm::Json& templateContext,
                         std::stop_token stop) override {
      owner_.turns.push_back({messages, parameters, templateContext});
      if (owner_.replies.empty()) throw lm::RuntimeError("No scripted reply is left.");
      Reply next = std::move(owner_.replies.front());
      owner_.replies.pop_front();
      if (auto hook = std::exchange(owner_.whileGenerating, nullptr)) hook();
      if (next.error) throw lm::RuntimeError(*next.error);
      std::string text;
      for (char token : next.text) {
        checkCancelled(stop);
        text += token;
      }
      return text;
    }

   private:
    ScriptedRuntime& owner_;
    std::shared_ptr<const lm::Tokenizer> tokenizer_;
  };
};

}  // namespace tovrin::notebookcore::testing
