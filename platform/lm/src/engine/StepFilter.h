// The tokens one step of a filtered reply may sample: those the model may
// produce at all, as the reply's token filter restricts them, with the end
// tokens allowed exactly where the filter lets the reply end.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/Generator.h"

namespace tovrin::lm::engine {

class StepFilter {
 public:
  // `filter` may be null; next() is then never called.
  StepFilter(const GenerationLimits& limits, TokenFilterRun* filter, std::size_t vocabSize);

  // Valid until the next call.
  const std::vector<bool>& next();

 private:
  const GenerationLimits& limits_;
  TokenFilterRun* filter_;
  std::vector<bool> allowed_;
};

}  // namespace tovrin::lm::engine
