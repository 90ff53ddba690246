/*
 * Turns the decisions of a TransducerSteps into Emission records, moving the caller's TdtPosition
 * along so that a later call with a larger end resumes where this one stopped.
 */
#include "parakeet/GreedyTdt.h"

namespace tovrin::speech::parakeet {

void decodeGreedyTdt(const TdtRules& rules, std::int64_t end, TdtPosition& position, TransducerSteps& steps,
                     std::vector<Emission>& out) {
  while (position.frame < end) {
    const TdtDecision decision = steps.decide(position.frame);
    int duration = rules.durations[static_cast<std::size_t>(decision.durationIndex)];
    if (decision.token == rules.blank) {
      // A blank never stays on its frame.
      position.frame += duration == 0 ? 1 : duration;
      continue;
    }
    out.push_back({decision.token, position.frame, duration});
    if (position.frame == position.lastEmissionFrame) {
      ++position.emissionsAtFrame;
    } else {
      position.lastEmissionFrame = position.frame;
      position.emissionsAtFrame = 1;
    }
    steps.advance(decision.token);
    position.frame += duration;
    // With maxSymbolsPerStep of 10, the tenth zero-duration token on one frame moves on to the
    // next, which keeps the loop finite.
    if (duration == 0 && position.emissionsAtFrame >= rules.maxSymbolsPerStep) ++position.frame;
  }
}

}  // namespace tovrin::speech::parakeet
