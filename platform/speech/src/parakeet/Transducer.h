// The decoder side of the model: the prediction network (an embedding of the
// last emitted token through a stack of LSTM layers) and the joint network
// that combines one encoder frame with the prediction into token and
// duration logits.
#pragma once

#include <cstdint>
#include <vector>

#include "parakeet/Checkpoint.h"
#include "parakeet/GreedyTdt.h"
#include "parakeet/Weights.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

struct PredictionState {
  std::vector<float> hidden, cell;  // [layers][predictionHidden]
  std::vector<float> projected;     // the joint's projection of the top layer's output [jointHidden]
};

class Transducer {
 public:
  Transducer(const Hyperparameters& hyperparameters, const Weights& weights);

  // The state after one step on the blank's (zero) embedding from zeros, the
  // state every transcription starts from.
  PredictionState start(ThreadPool& pool) const;
  void advance(int token, PredictionState& state, ThreadPool& pool) const;

  // out [frames][jointHidden]: the joint's projection of encoder frames.
  void projectEncoder(const float* encoded, std::int64_t frames, float* out, ThreadPool& pool) const;

  // logits [vocabulary + 1 + durations] for one projected encoder frame and
  // a prediction state, and the choice they make.
  TdtDecision decide(const float* projectedFrame, const PredictionState& state, std::vector<float>& logits,
                     ThreadPool& pool) const;

  TdtRules rules() const;

 private:
  Hyperparameters h_;
  const Weights& w_;
};

// Greedy decoding's view of a transducer over a stretch of projected encoder
// frames that begins at encoder frame `firstFrame`.
class TransducerRun : public TransducerSteps {
 public:
  TransducerRun(const Transducer& transducer, PredictionState& state, const float* projected,
                std::int64_t firstFrame, std::int64_t jointHidden, ThreadPool& pool,
                std::vector<std::vector<float>>* logits = nullptr)
      : transducer_(transducer), state_(state), projected_(projected), firstFrame_(firstFrame),
        jointHidden_(jointHidden), pool_(pool), logitTrace_(logits) {}

  TdtDecision decide(std::int64_t frame) override;
  void advance(int token) override { transducer_.advance(token, state_, pool_); }

 private:
  const Transducer& transducer_;
  PredictionState& state_;
  const float* projected_;
  std::int64_t firstFrame_, jointHidden_;
  ThreadPool& pool_;
  std::vector<float> logits_;
  std::vector<std::vector<float>>* logitTrace_;  // every call's logits, when given
};

}  // namespace tovrin::speech::parakeet
