/*
 * Maps the speech engines to their raw values and back. The reverse lookup compares exactly, so
 * "parakeet" in lower case gives nullopt.
 */
#include "core/EngineChoice.h"

namespace tovrin::core {

std::string_view rawValue(EngineChoice engine) {
  switch (engine) {
    case EngineChoice::parakeet: return "Parakeet";
    case EngineChoice::apple: return "Apple Speech";
  }
  return {};
}

std::optional<EngineChoice> engineChoiceFromRawValue(std::string_view text) {
  for (const EngineChoice engine : kAllEngineChoices) {
    if (rawValue(engine) == text) return engine;
  }
  return std::nullopt;
}

}  // namespace tovrin::core
