/*
 * Turns one step's logits into a token id. next() applies the penalties to the logits in place,
 * gathers the ids that may be chosen, and then either returns the best one or draws from the
 * weights left after the top-k, top-p and min-p cuts. Draws share the generator random_, so with a
 * fixed seed a result depends on the calls made before it.
 */
#include "engine/Sampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace tovrin::lm::engine {
namespace {

// The last `size` entries of history.
std::span<const TokenId> recent(std::span<const TokenId> history, int size) {
  // A negative size counts as 0, and a size beyond the history takes all of it. With 5 entries and
  // size 3, the span starts at index 2.
  const std::size_t count = std::min(history.size(), static_cast<std::size_t>(std::max(size, 0)));
  return history.subspan(history.size() - count);
}

// Without a given seed, two device values fill the high and low halves of a 64-bit one.
std::uint64_t seedFor(const GenerateParameters& parameters) {
  if (parameters.seed) return *parameters.seed;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

Sampler::Sampler(const GenerateParameters& parameters, std::vector<bool> allowed)
    : parameters_(parameters), allowed_(std::move(allowed)), random_(seedFor(parameters)) {
  const auto bad = [](const char* what) {
    throw RuntimeError(std::string("The generation parameters are invalid: ") + what + ".");
  };
  // The comparisons are written as negated conditions so that NaN, which fails every comparison,
  // is refused as well.
  if (!(parameters.temperature >= 0.0f) || !std::isfinite(parameters.temperature)) bad("the temperature");
  if (!(parameters.topP > 0.0f && parameters.topP <= 1.0f)) bad("top-p");
  if (parameters.topK < 0) bad("top-k");
  if (!(parameters.minP >= 0.0f && parameters.minP <= 1.0f)) bad("min-p");
  if (parameters.repetitionPenalty && !(*parameters.repetitionPenalty > 0.0f)) bad("the repetition penalty");
}

void Sampler::applyPenalties(std::span<float> logits, std::span<const TokenId> history) const {
  // History ids that have no logit are skipped, since they would index outside the span.
  const auto inRange = [&](TokenId id) { return id >= 0 && static_cast<std::size_t>(id) < logits.size(); };
  if (parameters_.repetitionPenalty) {
    const float penalty = *parameters_.repetitionPenalty;
    std::vector<TokenId> seen(recent(history, parameters_.repetitionContextSize).begin(),
                              recent(history, parameters_.repetitionContextSize).end());
    std::sort(seen.begin(), seen.end());
    // Removing duplicates makes the penalty apply once per token, however often it occurred.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (TokenId id : seen) {
      if (!inRange(id)) continue;
      float& logit = logits[static_cast<std::size_t>(id)];
      // Dividing a negative logit would raise it, so the sign picks the operation. With penalty 2,
      // a logit of 3 becomes 1.5 and -3 becomes -6.
      logit = logit < 0.0f ? logit * penalty : logit / penalty;
    }
  }
  if (parameters_.presencePenalty) {
    std::vector<TokenId> seen(recent(history, parameters_.presenceContextSize).begin(),
                              recent(history, parameters_.presenceContextSize).end());
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (TokenId id : seen) {
      // A flat amount per token seen, regardless of its count.
      if (inRange(id)) logits[static_cast<std::size_t>(id)] -= *parameters_.presencePenalty;
    }
  }
  if (parameters_.frequencyPenalty) {
    std::map<TokenId, int> counts;
    for (TokenId id : recent(history, parameters_.frequencyContextSize)) ++counts[id];
    for (const auto& [id, count] : counts) {
      // Grows with repetition: a token seen 3 times at penalty 0.5 loses 1.5.
      if (inRange(id)) logits[static_cast<std::size_t>(id)] -= *parameters_.frequencyPenalty * static_cast<float>(count);
    }
  }
}

TokenId Sampler::next(std::span<float> logits, std::span<const TokenId> history) {
  return next(logits, history, allowed_);
}

TokenId Sampler::next(std::span<float> logits, std::span<const TokenId> history, const std::vector<bool>& allowed) {
  applyPenalties(logits, history);
  std::vector<TokenId> candidates;
  candidates.reserve(logits.size());
  for (std::size_t id = 0; id < logits.size(); ++id) {
    // An empty mask allows everything, but ids past the end of a shorter mask are excluded. NaN
    // logits are dropped because they would break the ordering that the sorts below need.
    if ((allowed.empty() || (id < allowed.size() && allowed[id])) && !std::isnan(logits[id])) {
      candidates.push_back(static_cast<TokenId>(id));
    }
  }
  if (candidates.empty()) throw RuntimeError("The model produced no usable next token.");
  const auto logitOf = [&](TokenId id) { return logits[static_cast<std::size_t>(id)]; };
  // Equal logits are ordered by lower id, so greedy choice and the top-k cut do not depend on how
  // the sort treats ties.
  const auto higher = [&](TokenId a, TokenId b) { return logitOf(a) > logitOf(b) || (logitOf(a) == logitOf(b) && a < b); };

  // The comparator puts the best token first, so the minimum is the highest logit. Returning here
  // also keeps the division by temperature below from seeing 0.
  if (parameters_.temperature == 0.0f) return *std::min_element(candidates.begin(), candidates.end(), higher);

  const bool filtered = (parameters_.topK > 0 && static_cast<std::size_t>(parameters_.topK) < candidates.size()) ||
                        parameters_.topP < 1.0f || parameters_.minP > 0.0f;
  if (filtered) {
    // Only the kept front has to be ordered when top-k cuts; otherwise everything is sorted,
    // because top-p and min-p keep a prefix.
    if (parameters_.topK > 0 && static_cast<std::size_t>(parameters_.topK) < candidates.size()) {
      std::partial_sort(candidates.begin(), candidates.begin() + parameters_.topK, candidates.end(), higher);
      candidates.resize(static_cast<std::size_t>(parameters_.topK));
    } else {
      std::sort(candidates.begin(), candidates.end(), higher);
    }
  }
  // Searched for because unfiltered candidates are still in id order. Subtracting it makes the
  // largest exponent 0 for finite logits, so exp stays at most 1.
  const float top = logitOf(*std::min_element(candidates.begin(), candidates.end(), higher));
  std::vector<double> weights(candidates.size());
  double total = 0.0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Below e^-60 of the top token a weight cannot change a double sum
    // of at least 1, so its exp is not worth computing.
    const double exponent = static_cast<double>(logitOf(candidates[i]) - top) / parameters_.temperature;
    weights[i] = exponent < -60.0 ? 0.0 : std::exp(exponent);
    total += weights[i];
  }
  if (filtered) {
    // candidates are sorted by probability here.
    std::size_t keep = candidates.size();
    // Keeps the shortest prefix that reaches top-p: with probabilities 0.5, 0.3, 0.2 and top-p
    // 0.7, the sum passes at 0.8 and two remain. If rounding leaves the sum short, all remain.
    if (parameters_.topP < 1.0f) {
      double cumulative = 0.0;
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        cumulative += weights[i] / total;
        if (cumulative >= parameters_.topP) {
          keep = i + 1;
          break;
        }
      }
    }
    // Ratios of weights equal ratios of probabilities, so no division by the total is needed.
    // Weights 1, 0.5, 0.04 at min-p 0.1 keep two.
    if (parameters_.minP > 0.0f) {
      // weights[0] belongs to the most likely token: exp(0) = 1.
      std::size_t above = 0;
      while (above < keep && weights[above] >= parameters_.minP * weights[0]) ++above;
      keep = std::max<std::size_t>(above, 1);
    }
    weights.resize(keep);
    candidates.resize(keep);
  }
  // The distribution normalizes the weights itself, so they need no rescaling after the cuts.
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  return candidates[pick(random_)];
}

}  // namespace tovrin::lm::engine
