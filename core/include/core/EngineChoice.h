// The transcription engine a caller picks.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tovrin::core {

enum class EngineChoice {
  parakeet,  // the family's shared on-device speech model
  apple,     // the system speech recogniser
};

inline constexpr std::array<EngineChoice, 2> kAllEngineChoices = {EngineChoice::parakeet, EngineChoice::apple};

// The display name, which is also the engine's identity: "Parakeet",
// "Apple Speech".
std::string_view rawValue(EngineChoice engine);

// Exactly one of the raw values, case-sensitive; anything else gives nullopt.
std::optional<EngineChoice> engineChoiceFromRawValue(std::string_view text);

}  // namespace tovrin::core
