// Picks the next token from logits with the generation parameters:
// repetition, presence and frequency penalties over the recent tokens, then
// greedy choice at temperature 0, or sampling from the softmax at the given
// temperature restricted by top-k, top-p and min-p.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "lm/Runtime.h"

namespace tovrin::lm::engine {

class Sampler {
 public:
  // `allowed[id]` says whether the tokenizer defines id; ids it does not
  // (padding rows of the embedding) are never produced. Empty allows all.
  // Throws RuntimeError for parameters outside their ranges.
  Sampler(const GenerateParameters& parameters, std::vector<bool> allowed);

  // `history` holds the prompt and the tokens generated so far. `logits`
  // is changed.
  TokenId next(std::span<float> logits, std::span<const TokenId> history);
  // The same with `allowed` in place of the tokens given at construction,
  // for this step only.
  TokenId next(std::span<float> logits, std::span<const TokenId> history, const std::vector<bool>& allowed);

 private:
  void applyPenalties(std::span<float> logits, std::span<const TokenId> history) const;

  GenerateParameters parameters_;
  std::vector<bool> allowed_;
  std::mt19937_64 random_;
};

}  // namespace tovrin::lm::engine
