// A restriction of which tokens a reply may be made of, applied while it is
// generated: at each step only the tokens the filter allows may be sampled.
//
// A TokenFilter is immutable and may serve many replies at once; each reply
// gets its own TokenFilterRun, which follows the tokens chosen so far.
#pragma once

#include <memory>
#include <vector>

#include "lm/Tokenizer.h"

namespace tovrin::lm {

class TokenFilterRun {
 public:
  virtual ~TokenFilterRun() = default;

  // Marks the tokens that may come next. `allowed` arrives sized to the
  // model's vocabulary and all false; ids past the tokenizer's vocabulary
  // and end tokens are decided by the engine whatever is set here. Returns
  // whether the reply may end at this point.
  virtual bool next(std::vector<bool>& allowed) = 0;

  // The token chosen at this step (never an end token).
  virtual void accept(TokenId token) = 0;
};

class TokenFilter {
 public:
  virtual ~TokenFilter() = default;

  // Starts following one reply of a model with this tokenizer.
  virtual std::unique_ptr<TokenFilterRun> start(const Tokenizer& tokenizer) const = 0;
};

}  // namespace tovrin::lm
