// Pieces the model architectures share.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/Linear.h"
#include "engine/MemoryLedger.h"
#include "engine/Ops.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::lm::engine {

// A gated MLP: down(act(gate(x)) ⊙ up(x)).
struct GatedMlp {
  Linear gate;
  Linear up;
  Linear down;

  void apply(const float* x, std::int64_t tokens, float* out, const Activation& activation, MemoryLedger& ledger,
             ThreadPool& pool, const NextProducts& next = {}) const;
  std::size_t weightBytes() const { return gate.weightBytes() + up.weightBytes() + down.weightBytes(); }
};

// Rows of `table` for each token, into out ([tokens][width]). Throws
// RuntimeError for an id outside the table.
void embedTokens(const Linear& table, std::span<const std::int32_t> tokens, float* out);

// a += b over n values.
void addInPlace(float* a, const float* b, std::int64_t n);

// body(begin, end) over the tokens [0, tokens) of vectors `width` floats
// wide, on the pool in steps of at least 16k floats: the per-token work of a
// prompt (norms, rotations, activations) then keeps every core busy between
// the products, while a single token's runs on the calling thread.
void forTokens(std::int64_t tokens, std::int64_t width, ThreadPool& pool,
               const std::function<void(std::int64_t begin, std::int64_t end)>& body);

// hidden[t] += rmsNorm(branch[t])·weight for each token: the normalised
// residual branch of a layer, added back.
void addNormalized(float* hidden, const float* branch, const float* weight, float eps, std::int64_t width,
                   std::int64_t tokens, ThreadPool& pool);

// The angles of `rotary` (see RotaryEmbedding::angles) at the positions
// [position, position + tokens), [tokens][rotary.anglesWidth()]: worked out
// once a forward pass for all the layers that rotate alike, on the pool for
// a prompt.
FloatBuffer rotaryAngles(const RotaryEmbedding& rotary, std::int64_t position, std::int64_t tokens,
                         MemoryLedger& ledger, ThreadPool& pool);

// Checks that the tokens fit the state before any of them is processed.
void checkCapacity(std::int64_t position, std::int64_t count, std::int64_t capacity);

}  // namespace tovrin::lm::engine
