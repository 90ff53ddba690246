// The dominant language of a text, found with CLD2 (Compact Language
// Detector 2), which runs on this computer without any model download.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::text {

// The language that most of `text` is written in, as an ISO 639-1 code
// ("en", "pt", "de") where the language has one, else CLD2's own code
// ("haw", "zh-Hant"). None when the text is not valid UTF-8 or CLD2
// recognises no language in it (no letters, too little text, a language it
// does not know). Only the first kDetectionPrefixBytes bytes are looked at,
// cut on a character boundary.
std::optional<std::string> dominantLanguage(std::string_view text);

inline constexpr std::size_t kDetectionPrefixBytes = 1 << 20;

}  // namespace tovrin::text
