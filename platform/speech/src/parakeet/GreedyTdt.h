// Greedy decoding of a token-and-duration transducer. At each visited
// encoder frame the joint names a token (or the blank) and a duration; the
// frame advances by the duration, a blank advancing at least one frame, and
// every emitted token advances the prediction network. After the most
// symbols a frame may take, a token of duration zero advances one frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovrin::speech::parakeet {

struct Emission {
  int token;
  std::int64_t frame;  // encoder frame at which it was emitted
  int duration;        // encoder frames
};

// Where decoding stands; it carries over from one stretch of frames to the
// next, so audio decoded in pieces gives the tokens it gives in one pass.
struct TdtPosition {
  std::int64_t frame = 0;  // may lie past the end of the frames decoded so far
  std::int64_t lastEmissionFrame = -1;
  int emissionsAtFrame = 0;
};

struct TdtDecision {
  int token;          // the blank is vocabulary size
  int durationIndex;  // into the durations
};

// The networks as greedy decoding sees them.
class TransducerSteps {
 public:
  virtual ~TransducerSteps() = default;
  // The joint's choice at `frame` for the prediction network's state.
  virtual TdtDecision decide(std::int64_t frame) = 0;
  // Feeds an emitted token to the prediction network.
  virtual void advance(int token) = 0;
};

struct TdtRules {
  int blank;
  std::span<const int> durations;
  int maxSymbolsPerStep;
};

// Decodes while position.frame < end, appending emitted tokens to `out`.
void decodeGreedyTdt(const TdtRules& rules, std::int64_t end, TdtPosition& position, TransducerSteps& steps,
                     std::vector<Emission>& out);

}  // namespace tovrin::speech::parakeet
