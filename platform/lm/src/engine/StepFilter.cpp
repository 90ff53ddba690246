/*
 * Rebuilds one reused mask per step by intersecting the token filter's choice with the ids in the
 * limits, then settling the stop tokens separately.
 */
#include "engine/StepFilter.h"

#include <algorithm>

namespace tovrin::lm::engine {

StepFilter::StepFilter(const GenerationLimits& limits, TokenFilterRun* filter, std::size_t vocabSize)
    : limits_(limits), filter_(filter), allowed_(vocabSize) {}

const std::vector<bool>& StepFilter::next() {
  std::fill(allowed_.begin(), allowed_.end(), false);
  const bool mayEnd = filter_->next(allowed_);
  const std::size_t defined = std::min(allowed_.size(), limits_.allowed.size());
  if (!limits_.allowed.empty()) {
    for (std::size_t id = 0; id < defined; ++id) allowed_[id] = allowed_[id] && limits_.allowed[id];
    std::fill(allowed_.begin() + static_cast<std::ptrdiff_t>(defined), allowed_.end(), false);
  }
  // Must follow the intersection because it overwrites its result: a stop token depends on mayEnd
  // alone, whatever either mask said about it.
  for (TokenId id : limits_.stopTokens) {
    if (id >= 0 && static_cast<std::size_t>(id) < allowed_.size()) allowed_[static_cast<std::size_t>(id)] = mayEnd;
  }
  return allowed_;
}

}  // namespace tovrin::lm::engine
