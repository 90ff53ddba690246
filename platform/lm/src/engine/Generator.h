// The token loop of one reply: the prompt is processed in steps of
// prefillStepSize tokens, then tokens are sampled one at a time until an
// end token, maxTokens, or the end of the context.
//
// The context holds min(maxKVSize, prompt + maxTokens) positions. A prompt
// longer than maxKVSize is refused, and a reply stops when the context is
// full: context is never dropped to make room.
#pragma once

#include <set>
#include <span>
#include <stop_token>
#include <vector>

#include "lm/Runtime.h"

namespace tovrin::lm::engine {

class LanguageModel;

struct GenerationLimits {
  std::set<TokenId> stopTokens;  // end of turn and end of sequence
  std::vector<bool> allowed;     // tokens that may be produced; empty: all
};

// The generated ids, without the end token. Checks `stop` between steps
// and throws tovrin::Cancelled. With `filter`, every step samples only the
// tokens it allows, and an end token only where it lets the reply end.
std::vector<TokenId> generateTokens(const LanguageModel& model, std::span<const TokenId> prompt,
                                    const GenerateParameters& parameters, const GenerationLimits& limits,
                                    std::stop_token stop, TokenFilterRun* filter = nullptr);

}  // namespace tovrin::lm::engine
