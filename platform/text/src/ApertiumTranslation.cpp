/*
 * Answers which language pairs the Apertium program can translate and runs that program for each
 * piece of text. Languages are compared as three-letter ISO codes, so "es", "spa" and "es-MX" name
 * the same side of a pair. Installed pairs are read afresh from the modes folder at each call,
 * while the pairs that could be installed come from one run of the package list command, kept
 * afterwards under the mutex. A session is bound to the mode name found when it was made.
 */
#include "text/ApertiumTranslation.h"

#include <algorithm>
#include <sstream>
#include <system_error>

#include <unicode/locid.h>

#include "ChildProcess.h"

namespace tovrin::text {
namespace {

bool isLanguageCode(const std::string& text) {
  return text.size() >= 2 && text.size() <= 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// "eng-spa" or "en-es" as a pair of three-letter codes; none for a name
// with a variant ("spa-eng_US") or a part that is no known language.
std::optional<std::pair<std::string, std::string>> pairOfName(const std::string& name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string source = name.substr(0, dash);
  const std::string target = name.substr(dash + 1);
  // The target is all that follows the first dash, so "spa-eng_US" leaves "eng_US", which fails
  // this letters-only test before ICU is asked.
  if (!isLanguageCode(source) || !isLanguageCode(target)) return std::nullopt;
  std::string a = ApertiumTranslation::apertiumCode(source);
  std::string b = ApertiumTranslation::apertiumCode(target);
  if (a.empty() || b.empty()) return std::nullopt;
  return std::pair{std::move(a), std::move(b)};
}

// The shortest identifier ICU gives for a three-letter code ("es" for "spa").
std::string minimalIdentifier(const std::string& code) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale canonical = icu::Locale::createCanonical(code.c_str());
  icu::Locale minimal(canonical);
  minimal.minimizeSubtags(status);
  // Just the language part is kept. When ICU fails or leaves that part empty, the code itself is
  // returned.
  return U_SUCCESS(status) && minimal.getLanguage()[0] != '\0' ? std::string(minimal.getLanguage()) : code;
}

// Starts a new process for each call, so nothing carries over from one text to the next.
class ApertiumSession final : public TranslationSession {
 public:
  ApertiumSession(std::string program, std::string mode) : program_(std::move(program)), mode_(std::move(mode)) {}

  std::string translate(std::string_view text, std::stop_token stop) override {
    ChildResult result;
    try {
      // -u: unknown words are written as they are, without Apertium's marks.
      result = runChild({program_, "-u", mode_}, text, stop);
    } catch (const std::system_error& error) {
      // No child result exists at this point, so the system error is turned into the error type
      // that callers of a session expect.
      throw TranslationError("Apertium could not be started: " + error.code().message() + ".");
    }
    if (result.exitCode != 0) {
      // The first line of the error output is the reason; without a line break, find gives npos
      // and substr keeps the whole text. A silent child ended by signal 9 reads "it ended with
      // code 137".
      std::string reason = result.errors.substr(0, result.errors.find('\n'));
      if (reason.empty()) reason = "it ended with code " + std::to_string(result.exitCode);
      throw TranslationError("Apertium could not translate the text: " + reason + ".");
    }
    return result.output;
  }

 private:
  std::string program_;
  std::string mode_;
};

}  // namespace

ApertiumTranslation::ApertiumTranslation(Setup setup) : setup_(std::move(setup)) {}

// Canonicalises the identifier, then keeps its language alone: "pt-BR" and "pt" both give "por". A
// language without an ISO code gives an empty string, which pairOfName and status take as unknown.
std::string ApertiumTranslation::apertiumCode(const std::string& identifier) {
  const icu::Locale locale = icu::Locale::createCanonical(identifier.c_str());
  const char* code = locale.getISO3Language();
  return code ? std::string(code) : std::string();
}

// A folder that is missing or cannot be read sets `error`, which ends the loop without throwing;
// the result is then what was gathered so far, possibly nothing.
std::set<ApertiumTranslation::Pair> ApertiumTranslation::installedModes() const {
  std::set<Pair> modes;
  std::error_code error;
  for (std::filesystem::directory_iterator it(setup_.modesFolder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != ".mode") continue;
    if (auto pair = pairOfName(it->path().stem().string())) modes.insert(*pair);
  }
  return modes;
}

// Returns the file's own spelling, not the codes compared: for "eng" to "spa", a file "en-es.mode"
// gives "en-es", the name the program is later started with. pairOfName never yields an empty
// code, so an unknown language matches no file.
std::optional<std::string> ApertiumTranslation::modeFor(const std::string& source, const std::string& target) const {
  const Pair wanted{apertiumCode(source), apertiumCode(target)};
  std::error_code error;
  for (std::filesystem::directory_iterator it(setup_.modesFolder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != ".mode") continue;
    const std::string name = it->path().stem().string();
    if (pairOfName(name) == wanted) return name;
  }
  return std::nullopt;
}

// The lock is held while the command runs, so a second caller waits for the first one's list
// instead of starting the command again.
std::set<ApertiumTranslation::Pair> ApertiumTranslation::offeredPairs() {
  std::lock_guard lock(mutex_);
  if (offered_) return *offered_;
  std::set<Pair> pairs;
  try {
    const ChildResult listed = runChild(setup_.packageListCommand, {}, {});
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("apertium-")) continue;
      // "apertium-" has nine characters, so "apertium-eng-spa" leaves "eng-spa". A single-language
      // name such as "apertium-eng" has no dash left and is passed over.
      if (auto pair = pairOfName(line.substr(9))) {
        // A pair package serves both directions.
        pairs.insert(*pair);
        pairs.emplace(pair->second, pair->first);
      }
    }
  } catch (const std::system_error&) {
    // Without the package tool, only installed pairs are known.
  }
  // Stored even when the command could not be started, so it is not tried again and later changes
  // to the package list go unseen by this object.
  offered_ = pairs;
  return pairs;
}

PairStatus ApertiumTranslation::status(const std::string& source, const std::string& target) {
  // The folder is asked first, so an installed pair needs no run of the package command.
  if (modeFor(source, target)) return PairStatus::installed;
  const Pair wanted{apertiumCode(source), apertiumCode(target)};
  if (wanted.first.empty() || wanted.second.empty()) return PairStatus::unsupported;
  return offeredPairs().contains(wanted) ? PairStatus::supported : PairStatus::unsupported;
}

std::unique_ptr<TranslationSession> ApertiumTranslation::makeSession(const std::string& source,
                                                                     const std::string& target) {
  // Searched again here, since a mode file can vanish after an earlier status call.
  const std::optional<std::string> mode = modeFor(source, target);
  if (!mode) throw TranslationError("Apertium has no installed mode for " + source + " to " + target + ".");
  return std::make_unique<ApertiumSession>(setup_.apertium, *mode);
}

std::vector<std::string> ApertiumTranslation::supportedLanguages() {
  std::set<std::string> codes;
  for (const std::set<Pair>& pairs : {installedModes(), offeredPairs()}) {
    for (const auto& [source, target] : pairs) {
      codes.insert(source);
      codes.insert(target);
    }
  }
  std::set<std::string> identifiers;
  // Different codes may shorten to the same identifier; the second set removes such repeats.
  for (const std::string& code : codes) identifiers.insert(minimalIdentifier(code));
  return {identifiers.begin(), identifiers.end()};
}

}  // namespace tovrin::text
