/*
 * Building blocks of a model's forward pass: token embedding, the gated MLP, additions into the
 * hidden state, rotary angles and the context check. Buffers hold one row of floats per token, in
 * token order, which lets loops be split by token without two threads writing the same row.
 * Scratch buffers come from the ledger uninitialised, so each must be filled before it is read.
 */
#include "engine/Blocks.h"

#include <algorithm>
#include <string>

#include "engine/Kernels.h"
#include "engine/Ops.h"
#include "foundation/ThreadPool.h"
#include "lm/Runtime.h"

namespace tovrin::lm::engine {

void GatedMlp::apply(const float* x, std::int64_t tokens, float* out, const Activation& activation,
                     MemoryLedger& ledger, ThreadPool& pool, const NextProducts& next) const {
  const std::int64_t width = gate.outFeatures();
  FloatBuffer gated = ledger.acquireForOverwrite(static_cast<std::size_t>(tokens * width));
  // A single token takes a combined routine that needs just the one scratch buffer; the second is
  // acquired only for several tokens.
  if (tokens == 1) return applyGatedMlp(x, gate, up, down, activation, gated.data(), out, pool, next);
  FloatBuffer lifted = ledger.acquireForOverwrite(static_cast<std::size_t>(tokens * width));
  applyShared(x, tokens, {{&gate, gated.data()}, {&up, lifted.data()}}, pool);
  // Chunks are counted in floats, so one may begin in the middle of a token's row; gateBlock must
  // therefore work element by element. Its result replaces the gate's output, which the down
  // projection then reads.
  pool.parallelFor(gated.size(), 4096, [&](std::size_t begin, std::size_t end) {
    activation.gateBlock(gated.data() + begin, lifted.data() + begin, static_cast<std::int64_t>(end - begin));
  });
  down.apply(gated.data(), tokens, out, pool, next);
}

void embedTokens(const Linear& table, std::span<const std::int32_t> tokens, float* out) {
  const std::int64_t width = table.inFeatures();
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    // Ids select rows of the table, so they must lie in 0 to outFeatures() - 1. Rows before a bad
    // id are already written when this throws.
    if (tokens[t] < 0 || tokens[t] >= table.outFeatures()) {
      throw RuntimeError("The token id " + std::to_string(tokens[t]) + " is outside the model's vocabulary.");
    }
    table.row(tokens[t], out + static_cast<std::int64_t>(t) * width);
  }
}

void addInPlace(float* a, const float* b, std::int64_t n) {
  // b times one, added: exactly a + b, in the kernel table's vectors.
  kernels().scale(b, 1.0f, nullptr, n, a, true);
}

void forTokens(std::int64_t tokens, std::int64_t width, ThreadPool& pool,
               const std::function<void(std::int64_t begin, std::int64_t end)>& body) {
  // Aims at about 16384 floats per chunk: a width of 2048 gives 8 tokens, and widths above 16384
  // still give 1. The inner max keeps a zero width from dividing by zero.
  const auto grain = static_cast<std::size_t>(std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(width, 1)));
  pool.parallelFor(static_cast<std::size_t>(tokens), grain, [&](std::size_t begin, std::size_t end) {
    body(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end));
  });
}

void addNormalized(float* hidden, const float* branch, const float* weight, float eps, std::int64_t width,
                   std::int64_t tokens, ThreadPool& pool) {
  forTokens(tokens, width, pool, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) addRmsNorm(branch + t * width, weight, eps, width, hidden + t * width);
  });
}

FloatBuffer rotaryAngles(const RotaryEmbedding& rotary, std::int64_t position, std::int64_t tokens,
                         MemoryLedger& ledger, ThreadPool& pool) {
  const std::int64_t width = rotary.anglesWidth();
  FloatBuffer angles = ledger.acquireForOverwrite(static_cast<std::size_t>(tokens * width));
  // A sine and a cosine cost as much as elementwise work on a few dozen floats.
  forTokens(tokens, 16 * width, pool, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) rotary.angles(position + t, angles.data() + t * width);
  });
  return angles;
}

void checkCapacity(std::int64_t position, std::int64_t count, std::int64_t capacity) {
  // A chunk may end exactly at the capacity: with 4096, position 4090 takes 6 more tokens, while 7
  // throw.
  if (position + count > capacity) {
    throw RuntimeError("The conversation no longer fits the model's context of " + std::to_string(capacity) +
                       " tokens.");
  }
}

}  // namespace tovrin::lm::engine
