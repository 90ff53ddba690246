// The four views of a list of recordings and which recordings each shows.
// A filter's raw value is both its title and its identity.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/Recording.h"

namespace tovrin::core {

class RecordingFilter {
 public:
  enum Case {
    all,          // "All": every recording
    favorites,    // "Favorites": `favorite` is true
    done,         // "Transcribed": state "done"
    recoverable,  // "Recoverable": state "interrupted", or an "interrupted" text job
  };

  constexpr RecordingFilter(Case value) : value_(value) {}

  // In this order.
  static constexpr std::array<Case, 4> allCases{all, favorites, done, recoverable};

  // Exactly one of the four raw values (case-sensitive), else nullopt.
  static std::optional<RecordingFilter> fromRawValue(std::string_view rawValue);

  std::string_view rawValue() const;
  Case value() const { return value_; }

  bool matches(const Recording& recording) const;

  friend bool operator==(const RecordingFilter&, const RecordingFilter&) = default;

 private:
  Case value_;
};

}  // namespace tovrin::core
