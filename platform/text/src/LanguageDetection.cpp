#include "text/LanguageDetection.h"

#include <cstdio>  // the CLD2 header uses FILE without including it

#include <cld2/public/compact_lang_det.h>

#include "foundation/Unicode.h"

namespace tovrin::text {

namespace {

// Backs up from `limit` to the start of a UTF-8 sequence, so a cut never
// splits a character.
std::size_t characterBoundary(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

}  // namespace

std::optional<std::string> dominantLanguage(std::string_view text) {
  text = text.substr(0, characterBoundary(text, kDetectionPrefixBytes));
  if (!foundation::isValidUtf8(text)) return std::nullopt;

  CLD2::Language top3[3];
  int percent3[3];
  int textBytes = 0;
  bool reliable = false;
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, top3,
                              percent3, &textBytes, &reliable);
  // The summary's return value falls back to English when nothing was
  // recognised; the first of the top three says "unknown" honestly.
  const CLD2::Language language = top3[0];
  if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
  const char* code = CLD2::LanguageCode(language);
  if (code == nullptr || *code == '\0') return std::nullopt;
  return std::string(code);
}

}  // namespace tovrin::text
