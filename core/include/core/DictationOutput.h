// The text a dictation inserts once its recording has been transcribed: the
// transcript, or the translation the user selected.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/Recording.h"

namespace tovrin::core {

class DictationOutputError : public std::runtime_error {
 public:
  enum class Kind {
    empty,               // "No speech recognized. Your audio was preserved so you can retry."
    translationMissing,  // "The selected translation is not ready. Original text is saved in History."
  };

  explicit DictationOutputError(Kind kind);
  Kind kind() const { return kind_; }

  friend bool operator==(const DictationOutputError& a, const DictationOutputError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

struct DictationOutput {
  // The segments' texts, each trimmed, blank ones dropped, joined by single
  // spaces. With a translation key, the segments of that translation, which
  // must exist, carry segments and have been made from the present
  // transcript (else translationMissing). Nothing left gives `empty`. The
  // recording is not changed either way.
  static std::string text(const Recording& recording, std::optional<std::string_view> translationKey);
};

}  // namespace tovrin::core
