#include "parakeet/Transducer.h"

#include <algorithm>
#include <cmath>

#include "foundation/ThreadPool.h"
#include "parakeet/Kernels.h"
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
  std::vector<float> output(static_cast<std::size_t>(hidden));
  const KernelTable& table = kernels();
  for (int layer = 0; layer < h_.predictionLayers; ++layer) {
    const LstmLayerWeights& l = w_.lstm[static_cast<std::size_t>(layer)];
    float* h = state.hidden.data() + layer * hidden;
    float* c = state.cell.data() + layer * hidden;
    // A step takes whole units: the four gates of each, both products of a
    // gate, then its cell and output, so that the cell updates (a few
    // thousand exponentials) run on every thread rather than after the loop
    // on one. Every unit reads all of h, so the outputs wait in `output`.
    pool.parallelFor(static_cast<std::size_t>(hidden), 16, [&](std::size_t begin, std::size_t end) {
      for (auto j = static_cast<std::int64_t>(begin); j < static_cast<std::int64_t>(end); ++j) {
        // Gate blocks in the order input, forget, cell, output.
        float gate[4];
        for (int block = 0; block < 4; ++block) {
          const std::int64_t r = block * hidden + j, row = r * hidden;
          gate[block] = table.dot(l.inputWeight + row, input.data(), hidden) +
                        table.dot(l.hiddenWeight + row, h, hidden) + l.bias[r];
        }
        c[j] = sigmoid(gate[1]) * c[j] + sigmoid(gate[0]) * std::tanh(gate[2]);
        output[static_cast<std::size_t>(j)] = sigmoid(gate[3]) * std::tanh(c[j]);
      }
    });
    std::copy(output.begin(), output.end(), h);
    input.swap(output);
  }
  matmul(input.data(), 1, hidden, w_.jointPredictionWeight, w_.jointPredictionBias, state.projected.data(),
         h_.jointHidden, pool);
}

void Transducer::projectEncoder(const float* encoded, std::int64_t frames, float* out, ThreadPool& pool) const {
  matmul(encoded, frames, h_.modelDim, w_.jointEncoderWeight, w_.jointEncoderBias, out, h_.jointHidden, pool);
}

std::int64_t Transducer::jointOutputs() const {
  return h_.vocabularySize + 1 + static_cast<std::int64_t>(h_.durations.size());
}

void Transducer::jointLogits(const float* projectedFrames, std::int64_t frames, const PredictionState& state,
                             float* logits, ThreadPool& pool) const {
  const std::int64_t joint = h_.jointHidden;
  std::vector<float> z(static_cast<std::size_t>(frames * joint));
  for (std::int64_t i = 0; i < frames * joint; ++i) {
    z[static_cast<std::size_t>(i)] = std::max(0.0f, projectedFrames[i] + state.projected[static_cast<std::size_t>(i % joint)]);
  }
  matmul(z.data(), frames, joint, w_.jointOutWeight, w_.jointOutBias, logits, jointOutputs(), pool);
}

TdtDecision Transducer::choose(const float* logits) const {
  const std::int64_t tokens = h_.vocabularySize + 1;
  const float* token = std::max_element(logits, logits + tokens);
  const float* duration = std::max_element(logits + tokens, logits + jointOutputs());
  return {static_cast<int>(token - logits), static_cast<int>(duration - (logits + tokens))};
}

namespace {

// The most frames evaluated ahead: enough to read the joint's output matrix
// once for a typical run of blanks, few enough that little is lost when a
// token ends the run early.
constexpr std::int64_t kMostFramesAhead = 8;

}  // namespace

TdtDecision TransducerRun::decide(std::int64_t frame) {
  const std::int64_t outputs = transducer_.jointOutputs();
  if (frame < aheadBegin_ || frame >= aheadEnd_) {
    aheadBegin_ = frame;
    aheadEnd_ = std::min(endFrame_, frame + framesAhead_);
    framesAhead_ = std::min(kMostFramesAhead, 2 * framesAhead_);
    ahead_.resize(static_cast<std::size_t>((aheadEnd_ - aheadBegin_) * outputs));
    transducer_.jointLogits(projected_ + (frame - firstFrame_) * jointHidden_, aheadEnd_ - aheadBegin_, state_,
                            ahead_.data(), pool_);
  }
  const float* logits = ahead_.data() + (frame - aheadBegin_) * outputs;
  if (logitTrace_ != nullptr) logitTrace_->emplace_back(logits, logits + outputs);
  return transducer_.choose(logits);
}

void TransducerRun::advance(int token) {
  transducer_.advance(token, state_, pool_);
  aheadBegin_ = aheadEnd_ = 0;
  framesAhead_ = 1;
}

}  // namespace tovrin::speech::parakeet
