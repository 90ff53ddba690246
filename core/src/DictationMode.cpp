/*
 * Maps the dictation modes to their texts and back. fromValue accepts only an exact text and
 * otherwise gives nullopt, whereas fromStoredValue always yields a mode, with toggle for an absent
 * or unknown setting.
 */
#include "core/DictationMode.h"

namespace tovrin::core {

std::optional<DictationMode> DictationMode::fromValue(std::string_view value) {
  for (const Case mode : allCases) {
    if (DictationMode(mode).value() == value) return DictationMode(mode);
  }
  return std::nullopt;
}

DictationMode DictationMode::fromStoredValue(std::optional<std::string_view> stored) {
  // "Segurar enquanto fala" is what earlier versions stored for hold.
  if (stored && (*stored == "Hold while speaking" || *stored == "Segurar enquanto fala")) return hold;
  return toggle;
}

std::string_view DictationMode::value() const {
  return value_ == hold ? "Hold while speaking" : "Press to start and stop";
}

}  // namespace tovrin::core
