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

  // logits [frames][vocabulary + 1 + durations] for projected encoder frames
  // and one prediction state.
  void jointLogits(const float* projectedFrames, std::int64_t frames, const PredictionState& state, float* logits,
                   ThreadPool& pool) const;
  // The token (blank included) and the duration that one frame's logits
  // choose, independently; the first of equal logits wins.
  TdtDecision choose(const float* logits) const;
  std::int64_t jointOutputs() const;

  TdtRules rules() const;

 private:
  Hyperparameters h_;
  const Weights& w_;
};

// Greedy decoding's view of a transducer over the projected encoder frames
// [firstFrame, endFrame).
//
// Most frames are blanks, which leave the prediction state as it is, so the
// joint is evaluated for several frames ahead at once: its output matrix,
// the largest of the decoder's weights, is then read once for all of them.
// An emitted token changes the state and drops the frames evaluated ahead.
// Tokens come in runs (the pieces of a word), so after a token the joint
// looks one frame ahead, and twice as far each time a run of blanks uses up
// what it evaluated, up to a bound.
class TransducerRun : public TransducerSteps {
 public:
  TransducerRun(const Transducer& transducer, PredictionState& state, const float* projected,
                std::int64_t firstFrame, std::int64_t endFrame, std::int64_t jointHidden, ThreadPool& pool,
                std::vector<std::vector<float>>* logitTrace = nullptr)
      : transducer_(transducer), state_(state), projected_(projected), firstFrame_(firstFrame), endFrame_(endFrame),
        jointHidden_(jointHidden), pool_(pool), logitTrace_(logitTrace) {}

  TdtDecision decide(std::int64_t frame) override;
  void advance(int token) override;

 private:
  const Transducer& transducer_;
  PredictionState& state_;
  const float* projected_;
  std::int64_t firstFrame_, endFrame_, jointHidden_;
  ThreadPool& pool_;
  std::vector<float> ahead_;  // logits of frames [aheadBegin_, aheadEnd_) for the current state
  std::int64_t aheadBegin_ = 0, aheadEnd_ = 0;
  std::int64_t framesAhead_ = 1;  // the next evaluation's length
  std::vector<std::vector<float>>* logitTrace_;  // every decision's logits, when given
};

}  // namespace tovrin::speech::parakeet
