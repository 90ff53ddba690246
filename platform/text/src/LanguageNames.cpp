/*
 * Wraps ICU's Locale and Collator behind functions that take and return plain UTF-8 strings. Each
 * call builds its own Locale from the identifier, while the comparisons share one English collator
 * that is created on first use and then kept.
 */
#include "text/LanguageNames.h"

#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tovrin::text {
namespace {

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A string_view need not end in a null character, which ICU's constructor needs, hence the copy.
icu::Locale localeOf(std::string_view identifier) {
  // ICU reads "_" and "-" alike; the identifier is passed as written.
  return icu::Locale(std::string(identifier).c_str());
}

const icu::Collator& englishCollator() {
  // Initialisation of a local static runs once even when several threads arrive together.
  static const std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getEnglish(), status));
    // Secondary strength tells accents apart but not letter case.
    made->setStrength(icu::Collator::SECONDARY);
    return made;
  }();
  return *collator;
}

}  // namespace

std::string languageCode(std::string_view identifier) { return localeOf(identifier).getLanguage(); }

std::string scriptCode(std::string_view identifier) { return localeOf(identifier).getScript(); }

// The language is tested alone because the full name would hide an unknown one behind a known
// region. "pt-BR" has the language name "Portuguese", which differs from "pt", so "Portuguese
// (Brazil)" is returned.
std::optional<std::string> englishName(std::string_view identifier) {
  const icu::Locale locale = localeOf(identifier);
  const std::string language = locale.getLanguage();
  if (language.empty()) return std::nullopt;
  icu::UnicodeString languageName;
  locale.getDisplayLanguage(icu::Locale::getEnglish(), languageName);
  // ICU falls back to the code itself when it knows no name.
  if (toUtf8(languageName) == language) return std::nullopt;
  icu::UnicodeString name;
  locale.getDisplayName(icu::Locale::getEnglish(), name);
  return toUtf8(name);
}

// Zero does not mean equal strings: "Polish" and "polish" tie, so a sort that needs a fixed order
// must break such ties itself.
int compareEnglishNames(std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = englishCollator().compareUTF8(
      icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  return static_cast<int>(result);
}

}  // namespace tovrin::text
