// The one error of the on-device text services (excerpt summaries,
// translation, meeting analysis); what() is the message shown to the user.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "core/LanguagePair.h"

namespace tovrin::core {

class TextProcessingError : public std::runtime_error {
 public:
  enum class Kind { unavailable, languagesMissing, unsupported, empty, undetected, tooLong };

  static TextProcessingError unavailable(std::string message);
  static TextProcessingError languagesMissing(LanguagePair pair);
  static TextProcessingError unsupported(LanguagePair pair);
  static TextProcessingError empty();
  static TextProcessingError undetected();
  static TextProcessingError tooLong();

  Kind kind() const { return kind_; }
  // The pair of languagesMissing and unsupported.
  const std::optional<LanguagePair>& pair() const { return pair_; }

 private:
  TextProcessingError(Kind kind, const std::string& message, std::optional<LanguagePair> pair = std::nullopt);

  Kind kind_;
  std::optional<LanguagePair> pair_;
};

}  // namespace tovrin::core
