// How the dictation key works: press to start and press again to stop, or
// hold it while speaking. The value is also the label shown for the mode.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tovrin::core {

class DictationMode {
 public:
  enum Case {
    toggle,  // "Press to start and stop"
    hold,    // "Hold while speaking"
  };

  constexpr DictationMode(Case value) : value_(value) {}

  // In this order.
  static constexpr std::array<Case, 2> allCases{toggle, hold};

  // Exactly one of the two values, else nullopt.
  static std::optional<DictationMode> fromValue(std::string_view value);

  // A stored setting always gives a mode: "Hold while speaking" and the
  // older stored "Segurar enquanto fala" give hold; anything else, and no
  // setting at all, toggle.
  static DictationMode fromStoredValue(std::optional<std::string_view> stored);

  std::string_view value() const;
  Case mode() const { return value_; }

  friend bool operator==(const DictationMode&, const DictationMode&) = default;

 private:
  Case value_;
};

}  // namespace tovrin::core
