/*
 * Keeps at most one language model in its state and runs single question-and-reply turns on it,
 * loading another when a different id is asked for. Loading and generating hold a busy flag for
 * their whole duration, while the mutex covers just the short reads and writes of the flag, the id
 * and the container. Status queries therefore do not wait for a long turn, and a second task is
 * refused at once instead of queued. A model is first taken out of the shared state and then
 * released after the mutex is free.
 */
#include "notebookcore/EmbeddedMLX.h"

#include <algorithm>
#include <utility>

#include "foundation/Cancellation.h"
#include "notebookcore/LocalTokenizerLoader.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace {

constexpr const char* kFinishCurrentTask = "Finish the current model task first.";
constexpr const char* kAnotherTaskRunning = "Another model task is running. Try again shortly.";
constexpr const char* kNotLoaded = "The model could not be loaded.";
constexpr const char* kContextExceeded =
    "These passages exceed the local context limit. Ask about fewer or shorter passages.";

// Room kept in the context beyond the prompt and the reply.
constexpr std::int64_t kContextReserve = 128;

// Every field is set here, defaults included, so the turn does not change
// when the runtime's defaults do.
lm::GenerateParameters answerParameters(int maxReplyTokens) {
  lm::GenerateParameters parameters;
  parameters.maxTokens = maxReplyTokens;
  parameters.maxKVSize = static_cast<int>(EmbeddedMLX::contextTokens);
  parameters.kvBits = std::nullopt;
  parameters.kvGroupSize = 64;
  parameters.quantizedKVStart = 0;
  parameters.temperature = 0.2f;
  parameters.topP = 1.0f;
  parameters.topK = 0;
  parameters.minP = 0.0f;
  parameters.seed = std::nullopt;
  parameters.repetitionPenalty = std::nullopt;
  parameters.repetitionContextSize = 20;
  parameters.presencePenalty = std::nullopt;
  parameters.presenceContextSize = 20;
  parameters.frequencyPenalty = std::nullopt;
  parameters.frequencyContextSize = 20;
  parameters.prefillStepSize = 512;
  return parameters;
}

}  // namespace

// Holds the busy flag from a successful claim until the work ends in any way.
class EmbeddedMLX::BusyClaim {
 public:
  // Throws when another task holds the flag. The destructor does not run for an object whose
  // constructor threw, so a refused claim leaves the running task's flag set.
  BusyClaim(EmbeddedMLX& owner, const char* refusal) : owner_(owner) {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.busy_) throw NotebookError(refusal);
    owner_.busy_ = true;
  }
  ~BusyClaim() {
    std::lock_guard lock(owner_.mutex_);
    owner_.busy_ = false;
  }
  // A copy would clear the flag as soon as the first of the two was destroyed, with the work still
  // going on.
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;

 private:
  EmbeddedMLX& owner_;
};

EmbeddedMLX::EmbeddedMLX(lm::Runtime& runtime) : runtime_(runtime) {}

EmbeddedMLX& EmbeddedMLX::shared() {
  static EmbeddedMLX instance(lm::sharedRuntime());
  return instance;
}

std::optional<std::string> EmbeddedMLX::loadedModelID() const {
  std::lock_guard lock(mutex_);
  return loadedID_;
}

// Negative readings become 0, because the engine casts the result to an unsigned type, where -1
// would turn into a huge number.
std::int64_t EmbeddedMLX::activeMemoryBytes() const {
  return std::max<std::int64_t>(0, runtime_.activeMemoryBytes());
}

std::int64_t EmbeddedMLX::cacheMemoryBytes() const {
  return std::max<std::int64_t>(0, runtime_.cacheMemoryBytes());
}

// The caller must hold mutex_. The id and the container are emptied together so that neither is
// seen without the other.
std::shared_ptr<lm::ModelContainer> EmbeddedMLX::takeModelLocked() {
  loadedID_.reset();
  return std::exchange(container_, nullptr);
}

// Callers move their pointer in, so they keep no reference of their own and the reset comes before
// the cache is cleared.
void EmbeddedMLX::dropModel(std::shared_ptr<lm::ModelContainer> model) {
  model.reset();
  runtime_.clearCache();
}

// The caller must hold a BusyClaim: mutex_ is free during the load, and a second load could
// otherwise interleave with this one.
void EmbeddedMLX::ensureLoaded(const std::string& id, const std::filesystem::path& folder,
                               std::stop_token stop) {
  std::shared_ptr<lm::ModelContainer> previous;
  {
    std::lock_guard lock(mutex_);
    if (loadedID_ == id && container_) return;
    previous = takeModelLocked();
  }
  // The old model goes before the new one is read, so the two need not fit in memory together. If
  // the load then throws, no model is left loaded.
  dropModel(std::move(previous));
  runtime_.setCacheLimit(cacheLimitBytes);
  std::shared_ptr<lm::ModelContainer> loaded =
      runtime_.load(folder, LocalTokenizerLoader{}, std::move(stop));
  // A null result leaves the state empty; load then returns normally, while generate reports
  // kNotLoaded.
  if (!loaded) return;
  std::lock_guard lock(mutex_);
  container_ = std::move(loaded);
  loadedID_ = id;
}

void EmbeddedMLX::load(const std::string& id, const std::filesystem::path& folder,
                       std::stop_token stop) {
  BusyClaim claim(*this, kFinishCurrentTask);
  ensureLoaded(id, folder, std::move(stop));
}

void EmbeddedMLX::unload() {
  std::shared_ptr<lm::ModelContainer> model;
  {
    std::lock_guard lock(mutex_);
    if (busy_) throw NotebookError(kFinishCurrentTask);
    model = takeModelLocked();
  }
  dropModel(std::move(model));
}

void EmbeddedMLX::unloadIfLoaded(const std::string& id) {
  std::shared_ptr<lm::ModelContainer> model;
  {
    std::lock_guard lock(mutex_);
    // Tested before the busy flag, so a request for a model that is not loaded returns quietly
    // even during another task.
    if (loadedID_ != id) return;
    if (busy_) throw NotebookError(kFinishCurrentTask);
    model = takeModelLocked();
  }
  dropModel(std::move(model));
}

std::string EmbeddedMLX::generate(const std::string& id, const std::filesystem::path& folder,
                                  const std::string& systemText, const std::string& userText,
                                  int maxReplyTokens, std::stop_token stop) {
  BusyClaim claim(*this, kAnotherTaskRunning);
  ensureLoaded(id, folder, stop);
  std::shared_ptr<lm::ModelContainer> container;
  {
    std::lock_guard lock(mutex_);
    container = container_;
  }
  if (!container) throw NotebookError(kNotLoaded);

  // Counted with a tokenizer read afresh from the folder's files.
  std::shared_ptr<const LocalTokenizer> tokenizer = LocalTokenizerLoader{}.load(folder);
  auto promptTokens =
      static_cast<std::int64_t>(tokenizer->encode(systemText + userText, true).size());
  // A sum equal to the limit still passes. For example, 3000 prompt tokens and a 1400-token reply
  // need 3000 + 1400 + 128 = 4528.
  if (promptTokens + maxReplyTokens + kContextReserve > contextTokens) {
    throw NotebookError(kContextExceeded);
  }

  // The session is local to this call, so no earlier question or reply is carried into it.
  lm::ChatSession conversation(std::move(container), systemText, answerParameters(maxReplyTokens),
                               lm::Json{{"enable_thinking", false}});
  std::string reply = conversation.respond(userText, stop);
  checkCancelled(stop);
  return reply;
}

}  // namespace tovrin::notebookcore
