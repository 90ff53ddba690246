// On-device translation, as the family's text tools use it: which language
// pairs can be translated, and sessions that translate one piece of text at
// a time and can be cancelled. ApertiumTranslation is the Linux service.
#pragma once

#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::text {

enum class PairStatus {
  installed,    // can be translated now
  supported,    // the system offers the pair, but it is not installed
  unsupported,
};

// A translation request that failed (the translator could not be started
// or reported an error).
class TranslationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TranslationSession {
 public:
  virtual ~TranslationSession() = default;

  // The translation of `text`. A stop requested while it runs ends the
  // request at once and throws tovrin::Cancelled. Throws TranslationError.
  virtual std::string translate(std::string_view text, std::stop_token stop) = 0;
};

class TranslationService {
 public:
  virtual ~TranslationService() = default;

  // Identifiers are language identifiers such as "en" or "pt-BR".
  virtual PairStatus status(const std::string& source, const std::string& target) = 0;

  // A session for a pair whose status is installed.
  virtual std::unique_ptr<TranslationSession> makeSession(const std::string& source, const std::string& target) = 0;

  // The minimal identifiers of every language of a pair the system offers
  // or has installed, each once, in no particular order.
  virtual std::vector<std::string> supportedLanguages() = 0;
};

}  // namespace tovrin::text
