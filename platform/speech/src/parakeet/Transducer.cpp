#include "parakeet/Transducer.h"

#include <algorithm>
#include <cmath>

#include "foundation/ThreadPool.h"
#include "parakeet/Linear.h"

namespace tovrin::speech::parakeet {
namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

Transducer::Transducer(const Hyperparameters& hyperparameters, const Weights& weights)
    : h_(hyperparameters), w_(weights) {}

TdtRules Transducer::rules() const { return {h_.vocabularySize, h_.durations, h_.maxSymbolsPerStep}; }

PredictionState Transducer::start(ThreadPool& pool) const {
  const auto size = static_cast<std::size_t>(h_.predictionLayers * h_.predictionHidden);
  PredictionState state{std::vector<float>(size), std::vector<float>(size),
                        std::vector<float>(static_cast<std::size_t>(h_.jointHidden))};
  advance(h_.vocabularySize, state, pool);
  return state;
}

void Transducer::advance(int token, PredictionState& state, ThreadPool& pool) const {
  const std::int64_t hidden = h_.predictionHidden;
  std::vector<float> input(w_.embedding + token * hidden, w_.embedding + (token + 1) * hidden);
  std::vector<float> gates(static_cast<std::size_t>(4 * hidden)), recurrent(gates.size());
  for (int layer = 0; layer < h_.predictionLayers; ++layer) {
    const LstmLayerWeights& l = w_.lstm[static_cast<std::size_t>(layer)];
    float* h = state.hidden.data() + layer * hidden;
    float* c = state.cell.data() + layer * hidden;
    matvec(l.inputWeight, 4 * hidden, hidden, input.data(), l.bias.data(), gates.data(), pool);
    matvec(l.hiddenWeight, 4 * hidden, hidden, h, nullptr, recurrent.data(), pool);
    // Gate blocks in the order input, forget, cell, output.
    for (std::int64_t j = 0; j < hidden; ++j) {
      const auto gate = [&](int block) {
        const auto k = static_cast<std::size_t>(block * hidden + j);
        return gates[k] + recurrent[k];
      };
      c[j] = sigmoid(gate(1)) * c[j] + sigmoid(gate(0)) * std::tanh(gate(2));
      h[j] = sigmoid(gate(3)) * std::tanh(c[j]);
    }
    input.assign(h, h + hidden);
  }
  matvec(w_.jointPredictionWeight, h_.jointHidden, hidden, input.data(), w_.jointPredictionBias,
         state.projected.data(), pool);
}

void Transducer::projectEncoder(const float* encoded, std::int64_t frames, float* out, ThreadPool& pool) const {
  matmul(encoded, frames, h_.modelDim, w_.jointEncoderWeight, h_.jointHidden, h_.modelDim, w_.jointEncoderBias, out,
         h_.jointHidden, pool);
}

TdtDecision Transducer::decide(const float* projectedFrame, const PredictionState& state, std::vector<float>& logits,
                               ThreadPool& pool) const {
  const std::int64_t joint = h_.jointHidden, tokens = h_.vocabularySize + 1;
  const auto outputs = tokens + static_cast<std::int64_t>(h_.durations.size());
  std::vector<float> z(static_cast<std::size_t>(joint));
  for (std::int64_t j = 0; j < joint; ++j) z[j] = std::max(0.0f, projectedFrame[j] + state.projected[j]);
  logits.resize(static_cast<std::size_t>(outputs));
  matvec(w_.jointOutWeight, outputs, joint, z.data(), w_.jointOutBias, logits.data(), pool);
  // Token (blank included) and duration are chosen independently; the
  // first of equal logits wins, as argmax does.
  const auto token = std::max_element(logits.begin(), logits.begin() + tokens) - logits.begin();
  const auto duration = std::max_element(logits.begin() + tokens, logits.end()) - (logits.begin() + tokens);
  return {static_cast<int>(token), static_cast<int>(duration)};
}

TdtDecision TransducerRun::decide(std::int64_t frame) {
  const TdtDecision decision =
      transducer_.decide(projected_ + (frame - firstFrame_) * jointHidden_, state_, logits_, pool_);
  if (logitTrace_ != nullptr) logitTrace_->push_back(logits_);
  return decision;
}

}  // namespace tovrin::speech::parakeet
