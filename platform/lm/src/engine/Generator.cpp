/*
 * Produces one reply by running the prompt through the model in chunks, then alternating between
 * sampling a token and running the model on it. The state from newState carries the context from
 * one forward call to the next, so chunks and tokens must go in strictly in order. One logits
 * buffer is shared: forward fills it and the next sampler call reads it.
 */
#include "engine/Generator.h"

#include <algorithm>
#include <string>

#include "engine/LanguageModel.h"
#include "engine/Sampler.h"
#include "engine/StepFilter.h"
#include "foundation/Cancellation.h"

namespace tovrin::lm::engine {

std::vector<TokenId> generateTokens(const LanguageModel& model, std::span<const TokenId> prompt,
                                    const GenerateParameters& parameters, const GenerationLimits& limits,
                                    std::stop_token stop, TokenFilterRun* filter) {
  if (parameters.kvBits) throw RuntimeError("Quantized key-value caches are not supported.");
  if (parameters.prefillStepSize < 1 || parameters.maxKVSize < 1 || parameters.maxTokens < 0) {
    throw RuntimeError("The generation parameters are invalid: the step, context and reply sizes.");
  }
  if (prompt.empty()) throw RuntimeError("The prompt is empty.");
  const auto promptSize = static_cast<std::int64_t>(prompt.size());
  if (promptSize > parameters.maxKVSize) {
    throw RuntimeError("The prompt of " + std::to_string(promptSize) + " tokens does not fit the model's context of " +
                       std::to_string(parameters.maxKVSize) + " tokens.");
  }
  Sampler sampler(parameters, limits.allowed);
  StepFilter stepFilter(limits, filter, static_cast<std::size_t>(model.vocabSize()));
  // With maxKVSize 4096, a prompt of 4000 and maxTokens 500, this is 4096 rather than 4500.
  const std::int64_t capacity = std::min<std::int64_t>(parameters.maxKVSize, promptSize + parameters.maxTokens);
  const auto state = model.newState(capacity);
  std::vector<float> logits(static_cast<std::size_t>(model.vocabSize()));

  for (std::int64_t start = 0; start < promptSize; start += parameters.prefillStepSize) {
    checkCancelled(stop);
    const std::int64_t count = std::min<std::int64_t>(parameters.prefillStepSize, promptSize - start);
    // Sampling needs only the logits after the final prompt token, so earlier chunks pass null. A
    // prompt of 1000 tokens with steps of 512 runs as 512, then 488 with logits.
    const bool last = start + count == promptSize;
    model.forward(prompt.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count)), *state,
                  last ? logits.data() : nullptr);
  }

  std::vector<TokenId> history(prompt.begin(), prompt.end());
  std::vector<TokenId> reply;
  while (static_cast<std::int64_t>(reply.size()) < parameters.maxTokens) {
    checkCancelled(stop);
    const TokenId token = filter ? sampler.next(logits, history, stepFilter.next()) : sampler.next(logits, history);
    // Tested before accept and push_back, so neither the filter nor the reply receives the end
    // token.
    if (limits.stopTokens.contains(token)) break;
    if (filter) filter->accept(token);
    reply.push_back(token);
    history.push_back(token);
    // The last token is returned without being run: no further logits are needed, or the state has
    // no position left for it.
    if (static_cast<std::int64_t>(reply.size()) == parameters.maxTokens || state->position == state->capacity) break;
    model.forward(std::span<const TokenId>(&token, 1), *state, logits.data());
  }
  checkCancelled(stop);
  return reply;
}

}  // namespace tovrin::lm::engine
