// A gated delta-net layer (linear attention): the input's projections, a
// short causal convolution over time, the delta rule per value head
// (DeltaRule.h) and a gated norm of its output. Its memory of the past is a
// fixed-size state per sequence: the last convolution inputs and the rule's
// state matrices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/DeltaRule.h"
#include "engine/Linear.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::lm::engine {

class MemoryLedger;
class Weights;

struct DeltaNetShape {
  DeltaRuleShape heads;
  std::int64_t hidden = 0;
  std::int64_t convKernel = 0;
  float eps = 1e-6f;

  // The convolution's channels: queries, keys and values.
  std::int64_t convWidth() const { return 2 * heads.keyWidth() + heads.valueWidth(); }
  // Floats of a sequence's state: the last convKernel − 1 convolution
  // inputs, and the rule's state.
  std::size_t convStateSize() const { return static_cast<std::size_t>((convKernel - 1) * convWidth()); }
  std::size_t ruleStateSize() const {
    return static_cast<std::size_t>(heads.valueWidth() * heads.keyDim);
  }
};

class GatedDeltaNet {
 public:
  GatedDeltaNet() = default;
  // The layer's tensors under `prefix` ("…linear_attn.").
  GatedDeltaNet(const Weights& weights, const std::string& prefix, const DeltaNetShape& shape);

  // out = the layer on x ([tokens][hidden] each), moving the sequence's
  // state on by the tokens; `next` follows its output product.
  void apply(const float* x, std::int64_t tokens, float* convState, float* ruleState, float* out,
             MemoryLedger& ledger, ThreadPool& pool, const NextProducts& next = {}) const;
  // The layer's first products, which share its input.
  NextProducts inputProducts() const { return {&qkv_, &gate_, &beta_, &decay_}; }

  std::size_t weightBytes() const;

 private:
  DeltaNetShape shape_;
  Linear qkv_;
  Linear gate_;   // z
  Linear beta_;   // b
  Linear decay_;  // a
  Linear output_;
  std::vector<float> taps_;  // the convolution's weights, [convKernel][convWidth]
  std::vector<float> dtBias_;
  std::vector<float> negativeA_;  // −exp(A_log)
  std::vector<float> norm_;
};

}  // namespace tovrin::lm::engine
