// Keeps at most one local language model in this process and runs one chat
// turn at a time on it.
//
// A serialized service: every operation is a blocking call, safe from any
// thread. Loading and generating run without the object's lock held, so the
// memory figures and loadedModelID() answer at once even while the model
// works; overlapping model work is refused with a busy flag instead of
// queued. Failures of its own are NotebookError; errors of the runtime, the
// tokenizer library and the chat conversation pass through unchanged, as
// does tovrin::Cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "lm/Runtime.h"

namespace tovrin::notebookcore {

class EmbeddedMLX {
 public:
  // Prompt tokens + reply limit + 128 must not exceed this.
  static constexpr std::int64_t contextTokens = 8192;
  // Set before every load, so the runtime's buffer cache stays small.
  static constexpr std::size_t cacheLimitBytes = 256 * 1024 * 1024;

  // An empty runtime over `runtime`. The application uses shared().
  explicit EmbeddedMLX(lm::Runtime& runtime);
  EmbeddedMLX(const EmbeddedMLX&) = delete;
  EmbeddedMLX& operator=(const EmbeddedMLX&) = delete;

  // The process-wide instance over lm::sharedRuntime(), created on first use.
  static EmbeddedMLX& shared();

  std::optional<std::string> loadedModelID() const;
  // The runtime's process-wide figures; a negative figure reads as 0.
  std::int64_t activeMemoryBytes() const;
  std::int64_t cacheMemoryBytes() const;

  // Makes the model `id` in `folder` the loaded one (kept when it already
  // is). Any other model is dropped first, so a failed load leaves the
  // runtime empty. Refused with "Finish the current model task first." while
  // busy.
  void load(const std::string& id, const std::filesystem::path& folder, std::stop_token stop);

  // Drops the loaded model, if any, and clears the buffer cache. Refused
  // with "Finish the current model task first." while busy.
  void unload();

  // unload() when `id` is the loaded model, in one step, so another caller
  // cannot swap models between the check and the unload; otherwise nothing,
  // busy or not.
  void unloadIfLoaded(const std::string& id);

  // One chat turn with a fresh conversation (no history carries over):
  // loads the model as load() does, checks that the prompt fits the context
  // and returns the whole reply, untrimmed. Refused with "Another model task
  // is running. Try again shortly." while busy. Cancellation is checked
  // between generated tokens and once more after the reply; a cancelled
  // turn throws tovrin::Cancelled and returns no text.
  std::string generate(const std::string& id, const std::filesystem::path& folder,
                       const std::string& systemText, const std::string& userText,
                       int maxReplyTokens, std::stop_token stop);

 private:
  class BusyClaim;

  // The caller holds the busy flag.
  void ensureLoaded(const std::string& id, const std::filesystem::path& folder,
                    std::stop_token stop);
  // Clears the model under the lock; the caller frees it and the cache.
  std::shared_ptr<lm::ModelContainer> takeModelLocked();
  void dropModel(std::shared_ptr<lm::ModelContainer> model);

  lm::Runtime& runtime_;
  mutable std::mutex mutex_;
  std::shared_ptr<lm::ModelContainer> container_;
  std::optional<std::string> loadedID_;
  bool busy_ = false;
};

}  // namespace tovrin::notebookcore
