/*
 * Builds the errors of text processing, each from its own factory that fixes the kind and the
 * wording shown to the user. The constructor passes the message to std::runtime_error, which
 * serves it through what(). Only the two factories that concern a language pair store one, so code
 * that handles the other kinds must expect no pair.
 */
#include "core/TextProcessingError.h"

#include <utility>

namespace tovrin::core {

TextProcessingError::TextProcessingError(Kind kind, const std::string& message, std::optional<LanguagePair> pair)
    : std::runtime_error(message), kind_(kind), pair_(std::move(pair)) {}

TextProcessingError TextProcessingError::unavailable(std::string message) {
  return TextProcessingError(Kind::unavailable, message);
}

TextProcessingError TextProcessingError::languagesMissing(LanguagePair pair) {
  // Built before the pair is moved into the error below, since a moved-from pair may have lost its
  // language names.
  const std::string message = "Install translation languages " + pair.source + " \u2192 " + pair.target +
                              " and try again.";
  return TextProcessingError(Kind::languagesMissing, message, std::move(pair));
}

TextProcessingError TextProcessingError::unsupported(LanguagePair pair) {
  const std::string message =
      "Apple local translation does not support this pair: " + pair.source + " \u2192 " + pair.target + ".";
  // As above, the message is already complete when the pair is moved.
  return TextProcessingError(Kind::unsupported, message, std::move(pair));
}

TextProcessingError TextProcessingError::empty() {
  return TextProcessingError(Kind::empty,
                             "There is not enough text to process. The original transcript remains saved.");
}

TextProcessingError TextProcessingError::undetected() {
  return TextProcessingError(
      Kind::undetected, "Could not detect the language of part of the text. Select a source language and try again.");
}

TextProcessingError TextProcessingError::tooLong() {
  return TextProcessingError(Kind::tooLong,
                             "This transcript exceeds the local model consolidation limit. The original is preserved.");
}

}  // namespace tovrin::core
