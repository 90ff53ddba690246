// Language identifiers ("pt", "en-US", "zh-Hans") as ICU reads them: their
// parts, their English names, and the English order of names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::text {

// The language and script subtags as written in the identifier (nothing is
// added from likely subtags); empty when absent.
std::string languageCode(std::string_view identifier);
std::string scriptCode(std::string_view identifier);

// The identifier's name in English ("Portuguese (Brazil)"), or none when
// ICU has no English name for its language.
std::optional<std::string> englishName(std::string_view identifier);

// Orders two names the way an English reader does, ignoring letter case:
// negative, zero or positive. One fixed English collator serves every
// call, whatever the user's own language.
int compareEnglishNames(std::string_view a, std::string_view b);

}  // namespace tovrin::text
