// Sentences of a text, found with ICU's sentence break iterator (the
// language-independent rules of the root locale).
#pragma once

#include <string_view>
#include <vector>

namespace tovrin::text {

// The sentences of `text` in order, each a view into it with the white space
// that follows it. Together they cover the whole text. An empty text, or one
// that is not valid UTF-8, gives none.
std::vector<std::string_view> sentences(std::string_view text);

}  // namespace tovrin::text
