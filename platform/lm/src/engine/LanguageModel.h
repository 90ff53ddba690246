// A loaded text model: it turns tokens into next-token logits, carrying its
// per-conversation state (key-value caches, recurrent states) in a
// ModelState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tovrin::lm::engine {

class ModelState {
 public:
  virtual ~ModelState() = default;
  // Tokens processed so far; the next token's position.
  std::int64_t position = 0;
  // Positions this state can hold in all.
  std::int64_t capacity = 0;
};

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;

  virtual std::int64_t vocabSize() const = 0;

  // A fresh state for up to `capacity` positions.
  virtual std::unique_ptr<ModelState> newState(std::int64_t capacity) const = 0;

  // Runs `tokens` at state.position and advances it. Writes the logits of
  // the last token (vocabSize() floats) unless `logits` is null. Throws
  // RuntimeError for a token outside the vocabulary or when the state is
  // full; the state is then unusable.
  virtual void forward(std::span<const std::int32_t> tokens, ModelState& state, float* logits) const = 0;

  // Bytes of weights one decoding step reads, and of those the output
  // head's, which a prompt step reads for its last token only.
  virtual std::size_t weightBytesPerToken() const = 0;
  virtual std::size_t outputHeadBytes() const = 0;
};

}  // namespace tovrin::lm::engine
