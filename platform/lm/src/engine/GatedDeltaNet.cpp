/*
 * Runs a recurrent linear-attention layer over a chunk of tokens, carrying a fixed amount of state
 * between calls. The constructor loads the projections and reorders the convolution weights; apply
 * then projects the input, mixes queries, keys and values over time with the convolution, scales
 * them, hands them to deltaRule and gates the normalised result. The layer itself stays constant:
 * what a sequence remembers lives in the caller's convState and ruleState. A sequence's chunks
 * must therefore be passed in order, each with the state the one before it left.
 */
#include "engine/GatedDeltaNet.h"

#include <algorithm>
#include <cmath>

#include "engine/Blocks.h"
#include "engine/Kernels.h"
#include "engine/MemoryLedger.h"
#include "engine/Ops.h"
#include "engine/Weights.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::engine {

GatedDeltaNet::GatedDeltaNet(const Weights& weights, const std::string& prefix, const DeltaNetShape& shape)
    : shape_(shape) {
  const DeltaRuleShape& h = shape.heads;
  qkv_ = weights.linear(prefix + "in_proj_qkv", shape.convWidth(), shape.hidden);
  gate_ = weights.linear(prefix + "in_proj_z", h.valueWidth(), shape.hidden);
  beta_ = weights.linear(prefix + "in_proj_b", h.valueHeads, shape.hidden);
  decay_ = weights.linear(prefix + "in_proj_a", h.valueHeads, shape.hidden);
  output_ = weights.linear(prefix + "out_proj", shape.hidden, h.valueWidth());
  // Stored [channel][tap]; kept tap by tap, so that a token's channels are
  // one pass over contiguous floats per tap.
  const std::vector<float> conv = weights.floats(prefix + "conv1d.weight", {shape.convWidth(), shape.convKernel, 1});
  taps_.resize(conv.size());
  for (std::int64_t c = 0; c < shape.convWidth(); ++c) {
    for (std::int64_t j = 0; j < shape.convKernel; ++j) {
      // With 3 channels and 4 taps, channel 2 tap 1 is read from 2·4 + 1 = 9 and stored at 1·3 + 2
      // = 5.
      taps_[static_cast<std::size_t>(j * shape.convWidth() + c)] = conv[static_cast<std::size_t>(c * shape.convKernel + j)];
    }
  }
  dtBias_ = weights.floats(prefix + "dt_bias", {h.valueHeads});
  negativeA_ = weights.floats(prefix + "A_log", {h.valueHeads});
  // Exponentiated and negated once here, so that apply only multiplies by it. The sign keeps the
  // log decay from turning into growth.
  for (float& value : negativeA_) value = -std::exp(value);
  norm_ = weights.floats(prefix + "norm.weight", {h.valueDim});
}

std::size_t GatedDeltaNet::weightBytes() const {
  return qkv_.weightBytes() + gate_.weightBytes() + beta_.weightBytes() + decay_.weightBytes() +
         output_.weightBytes();
}

void GatedDeltaNet::apply(const float* x, std::int64_t tokens, float* convState, float* ruleState, float* out,
                          MemoryLedger& ledger, ThreadPool& pool, const NextProducts& next) const {
  const DeltaRuleShape& d = shape_.heads;
  const std::int64_t convWidth = shape_.convWidth();
  const std::int64_t kernel = shape_.convKernel;
  const std::int64_t history = kernel - 1;

  // The convolution input: the cached rows, then this chunk's projections.
  FloatBuffer input = ledger.acquireForOverwrite(static_cast<std::size_t>((history + tokens) * convWidth));
  std::copy(convState, convState + history * convWidth, input.data());
  FloatBuffer z = ledger.acquireForOverwrite(static_cast<std::size_t>(tokens * d.valueWidth()));
  FloatBuffer beta = ledger.acquireForOverwrite(static_cast<std::size_t>(tokens * d.valueHeads));
  FloatBuffer logDecay = ledger.acquireForOverwrite(static_cast<std::size_t>(tokens * d.valueHeads));
  applyShared(x, tokens,
              {{&qkv_, input.data() + history * convWidth}, {&gate_, z.data()}, {&beta_, beta.data()},
               {&decay_, logDecay.data()}},
              pool, {&output_});

  // The causal convolution, in parallel over channels: in decoding it is
  // thousands of activations that would otherwise hold up the other threads.
  FloatBuffer mixed = ledger.acquireForOverwrite(static_cast<std::size_t>(tokens * convWidth));
  // Output t sums input rows t to t + kernel − 1, the last of which is token t itself because the
  // cached rows come first. With a kernel of 4, token 0 reads the three cached rows and row 3, its
  // own, so no token sees a later one. Each task writes only its own range of channels.
  pool.parallelFor(static_cast<std::size_t>(convWidth), 512, [&](std::size_t begin, std::size_t end) {
    const auto first = static_cast<std::int64_t>(begin), count = static_cast<std::int64_t>(end - begin);
    for (std::int64_t t = 0; t < tokens; ++t) {
      float* row = mixed.data() + t * convWidth;
      std::fill(row + first, row + first + count, 0.0f);
      for (std::int64_t j = 0; j < kernel; ++j) {
        const float* tap = taps_.data() + j * convWidth;
        const float* in = input.data() + (t + j) * convWidth;
        for (std::int64_t c = first; c < first + count; ++c) row[c] += tap[c] * in[c];
      }
      kSilu.gateBlock(row + first, nullptr, count);
    }
  });
  // The last kernel − 1 input rows become the next call's history. Copying from the joined buffer
  // also covers a chunk shorter than the history: with a kernel of 4 and one token, rows 1 to 3
  // are saved, two old and one new.
  std::copy(input.data() + tokens * convWidth, input.data() + (tokens + history) * convWidth, convState);

  // Per token: q to unit length over √Dk, k to unit length; the write
  // strength β = σ(b) and the log decay γ = −exp(A_log)·softplus(a + dt_bias).
  forTokens(tokens, 2 * d.keyWidth(), pool, [&](std::int64_t begin, std::int64_t end) {
    const auto invKeyDim = 1.0f / static_cast<float>(d.keyDim);
    const auto invRootKeyDim = 1.0f / std::sqrt(static_cast<float>(d.keyDim));
    for (std::int64_t t = begin; t < end; ++t) {
      float* row = mixed.data() + t * convWidth;
      for (std::int64_t h = 0; h < d.keyHeads; ++h) {
        float* q = row + h * d.keyDim;
        float* k = row + d.keyWidth() + h * d.keyDim;
        // Normalising by the root mean square leaves a vector of length about √Dk. For Dk = 64
        // that is 8, so q times 1/64 has length 1/8 and k times 1/8 has length 1.
        rmsNorm(q, nullptr, 1e-6f, d.keyDim, q);
        rmsNorm(k, nullptr, 1e-6f, d.keyDim, k);
        for (std::int64_t i = 0; i < d.keyDim; ++i) {
          q[i] *= invKeyDim;
          k[i] *= invRootKeyDim;
        }
      }
      for (std::int64_t h = 0; h < d.valueHeads; ++h) {
        const auto i = static_cast<std::size_t>(t * d.valueHeads + h);
        beta[i] = sigmoid(beta[i]);
        logDecay[i] = negativeA_[static_cast<std::size_t>(h)] * softplus(logDecay[i] + dtBias_[static_cast<std::size_t>(h)]);
      }
    }
  });

  FloatBuffer y = ledger.acquireForOverwrite(static_cast<std::size_t>(tokens * d.valueWidth()));
  // The three parts stay interleaved in mixed, one row per token: each pointer starts at its
  // part's offset and steps by convWidth.
  const DeltaRuleInputs inputs{mixed.data(), mixed.data() + d.keyWidth(), mixed.data() + 2 * d.keyWidth(), convWidth,
                               beta.data(), logDecay.data()};
  deltaRule(d, inputs, tokens, ruleState, y.data(), pool);

  // Each head's output, normalised and gated by SiLU(z).
  forTokens(tokens, d.valueWidth(), pool, [&](std::int64_t begin, std::int64_t end) {
    kSilu.gateBlock(z.data() + begin * d.valueWidth(), nullptr, (end - begin) * d.valueWidth());
    for (std::int64_t i = begin * d.valueHeads; i < end * d.valueHeads; ++i) {
      float* result = y.data() + i * d.valueDim;
      // One weight vector of valueDim entries serves every head, so the heads of all tokens can be
      // walked as one flat list.
      rmsNorm(result, norm_.data(), shape_.eps, d.valueDim, result);
      for (std::int64_t j = 0; j < d.valueDim; ++j) result[j] *= z[static_cast<std::size_t>(i * d.valueDim + j)];
    }
  });
  output_.apply(y.data(), tokens, out, pool, next);
}

}  // namespace tovrin::lm::engine
