// The gated delta rule: the recurrence of a linear-attention layer. Each
// value head h keeps a state matrix S of [valueDim][keyDim] floats and, for
// every token, with its key head's q and k, its own v, write strength β and
// log decay γ ≤ 0:
//
//   S ← e^γ·S;  S ← S + β·(v − S·k) ⊗ k;  y = S·q
//
// Value head h reads key head h / (valueHeads / keyHeads).
#pragma once

#include <cstdint>

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::lm::engine {

struct DeltaRuleShape {
  std::int64_t keyHeads = 0;
  std::int64_t keyDim = 0;
  std::int64_t valueHeads = 0;
  std::int64_t valueDim = 0;

  std::int64_t keyWidth() const { return keyHeads * keyDim; }
  std::int64_t valueWidth() const { return valueHeads * valueDim; }
};

// A run of tokens' inputs. Token t's queries, keys and values are rows of
// keyWidth, keyWidth and valueWidth floats at t·stride; β and γ are rows of
// valueHeads floats at t·valueHeads.
struct DeltaRuleInputs {
  const float* queries = nullptr;
  const float* keys = nullptr;
  const float* values = nullptr;
  std::int64_t stride = 0;
  const float* beta = nullptr;
  const float* logDecay = nullptr;
};

// Runs the rule over `tokens` tokens from `state` ([valueHeads][valueDim]
// [keyDim]), leaving the state after the last; out is [tokens][valueWidth],
// each token's y head after head. A single token (decoding) takes
// deltaRuleByToken, several (a prompt) deltaRuleInChunks.
void deltaRule(const DeltaRuleShape& shape, const DeltaRuleInputs& in, std::int64_t tokens, float* state, float* out,
               ThreadPool& pool);

// The recurrence as written, one token after another.
void deltaRuleByToken(const DeltaRuleShape& shape, const DeltaRuleInputs& in, std::int64_t tokens, float* state,
                      float* out, ThreadPool& pool);

// The same, up to float rounding, in chunks of kDeltaChunk tokens whose work
// is mostly matrix products on the shared GEMM tile. Within a chunk every
// token's write δ_t = β_t·(v_t − e^{Γ_t}·S·k_t − Σ_{s<t} e^{Γ_t−Γ_s}(k_t·k_s)·δ_s),
// with Γ the decays summed from the chunk's start, is a lower-triangular
// system; y_t is e^{Γ_t}·S·q_t plus the in-chunk writes weighted by
// e^{Γ_t−Γ_s}(q_t·k_s), and the state moves on by all the chunk's writes at
// once. Decays enter only as e^{Γ_t−Γ_s} with s ≤ t, never above 1.
void deltaRuleInChunks(const DeltaRuleShape& shape, const DeltaRuleInputs& in, std::int64_t tokens, float* state,
                       float* out, ThreadPool& pool);

inline constexpr std::int64_t kDeltaChunk = 64;

}  // namespace tovrin::lm::engine
