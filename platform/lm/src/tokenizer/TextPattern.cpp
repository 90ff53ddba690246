/*
 * Patterns are either a literal searched directly in the UTF-8 bytes, or an ICU regex run on a
 * UTF-16 copy whose match offsets are mapped back to bytes. A set regex_ is what selects the
 * second way. findAll does the matching for both, and replaceAll builds its result from the ranges
 * findAll returns.
 */
#include "tokenizer/TextPattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <climits>

#include "lm/Tokenizer.h"

namespace tovrin::lm::tokenizer {

// Keeps the ICU types out of the header. Copies of a TextPattern share one compiled pattern
// through the shared_ptr.
struct TextPattern::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

TextPattern TextPattern::fromJson(const nlohmann::json& pattern, std::string_view where) {
  if (pattern.is_object()) {
    // A key whose value is not a string is passed over, so {"String": 5} reaches the throw below
    // unless a usable "Regex" stands beside it.
    if (auto literal = pattern.find("String"); literal != pattern.end() && literal->is_string())
      return TextPattern::literal(literal->get<std::string>());
    if (auto expression = pattern.find("Regex"); expression != pattern.end() && expression->is_string())
      return regex(expression->get_ref<const std::string&>(), where);
  }
  throw TokenizerError("The tokenizer's " + std::string(where) + " has a pattern of an unknown form.");
}

TextPattern TextPattern::literal(std::string text) {
  TextPattern result;
  result.literal_ = std::move(text);
  return result;
}

TextPattern TextPattern::regex(std::string_view expression, std::string_view where) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(expression.data(), static_cast<int32_t>(expression.size()))),
      0, parseError, status));
  // ICU reports errors through status rather than exceptions, so the pattern may be used only
  // after this check.
  if (U_FAILURE(status))
    throw TokenizerError("The tokenizer's " + std::string(where) + " has a regular expression that cannot be used (" +
                         u_errorName(status) + ").");
  TextPattern result;
  result.regex_ = std::move(compiled);
  return result;
}

namespace {

// Walks UTF-16 offsets forward and keeps the matching UTF-8 offset, so that
// matches found on the UTF-16 copy map back to the caller's bytes.
class OffsetMapper {
 public:
  explicit OffsetMapper(const icu::UnicodeString& text) : text_(text) {}

  // Offsets must be asked for in ascending order, since the walk never goes back; this keeps the
  // whole scan linear. For "é😀a", offset 3 gives 6: é is one unit and 2 bytes, the emoji a
  // surrogate pair and 4 bytes.
  std::size_t utf8Offset(int32_t utf16Offset) {
    while (utf16_ < utf16Offset) {
      const char16_t unit = text_.charAt(utf16_);
      if (U16_IS_LEAD(unit)) {
        utf16_ += 2;
        utf8_ += 4;
      } else {
        utf16_ += 1;
        utf8_ += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
      }
    }
    return utf8_;
  }

 private:
  const icu::UnicodeString& text_;
  int32_t utf16_ = 0;
  std::size_t utf8_ = 0;
};

}  // namespace

void TextPattern::findAll(std::string_view text, std::size_t base, std::vector<Range>& matches) const {
  if (!regex_) {
    // An empty literal would match at every position without advancing, so it matches nothing.
    if (literal_.empty()) return;
    // Continuing behind the match keeps matches from overlapping: "aa" in "aaa" with base 10 gives
    // only {10, 12}.
    for (std::size_t at = text.find(literal_); at != std::string_view::npos;
         at = text.find(literal_, at + literal_.size()))
      matches.push_back({base + at, base + at + literal_.size()});
    return;
  }
  // ICU counts lengths in int32_t. UTF-16 never needs more units than UTF-8 has bytes, so checking
  // the byte count covers the copy too.
  if (text.size() > static_cast<std::size_t>(INT32_MAX))
    throw TokenizerError("The text is too long to tokenize.");
  const icu::UnicodeString utf16 =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to utf16 without copying it, so the string must outlive it. Each call
  // creates its own matcher, because a matcher holds search state while the compiled pattern does
  // not.
  std::unique_ptr<icu::RegexMatcher> matcher(regex_->pattern->matcher(utf16, status));
  if (U_FAILURE(status)) throw TokenizerError(std::string("The text could not be split: ") + u_errorName(status));
  // Patterns such as \s*[\r\n]+ backtrack once per character of a long
  // run of spaces; ICU's default limit would refuse such text.
  matcher->setStackLimit(0, status);
  OffsetMapper mapper(utf16);
  while (matcher->find(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    // Patterns such as \s* can match nothing; find moves on by itself after an empty match.
    if (start == end) continue;
    const std::size_t begin = mapper.utf8Offset(start);
    matches.push_back({base + begin, base + mapper.utf8Offset(end)});
  }
  // find also returns false on an error, so only this check tells a failed search from a finished
  // one.
  if (U_FAILURE(status)) throw TokenizerError(std::string("The text could not be split: ") + u_errorName(status));
}

// The replacement goes in verbatim, with no group references such as $1. Text between matches is
// copied unchanged, so a pattern without matches returns the input as it was.
std::string TextPattern::replaceAll(std::string_view text, std::string_view replacement) const {
  std::vector<Range> matches;
  findAll(text, 0, matches);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const Range& match : matches) {
    out.append(text, done, match.begin - done);
    out += replacement;
    done = match.end;
  }
  out.append(text, done);
  return out;
}

}  // namespace tovrin::lm::tokenizer
