/*
 * Allows one prompt per call key. A key counts as handled at first sight, even when not eligible,
 * and is forgotten once rearmInterval has passed without any key.
 */
#include "core/CallPromptPolicy.h"

namespace tovrin::core {

bool CallPromptPolicy::shouldPrompt(std::optional<std::string_view> callKey, bool eligible, Date now) {
  if (silenceStartedAt &&
      now.secondsSinceReferenceDate - silenceStartedAt->secondsSinceReferenceDate >= rearmInterval) {
    handledKeys.clear();
  }
  if (callKey && !callKey->empty()) {
    silenceStartedAt.reset();
    const bool isNew = handledKeys.emplace(*callKey).second;
    return isNew && eligible;
  }
  if (!silenceStartedAt) silenceStartedAt = now;
  return false;
}

}  // namespace tovrin::core
