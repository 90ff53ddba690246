/*
 * Turns a model's raw reply into a checked GroundedAnswer, or throws a NotebookError. parse
 * repairs the bytes, cuts the reply into brace-balanced pieces with topLevelObjects and tries to
 * decode each one; balanced pieces that do not decode are passed over, and exactly one must
 * remain. The text and citations of that one then go through validate, which also makes the
 * insufficient-evidence result. Nothing is kept between calls except the two compiled patterns.
 */
#include "notebookcore/AnswerParser.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "foundation/Unicode.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {

const std::string AnswerParser::insufficientEvidenceText =
    "I could not find enough evidence in the retrieved passages to answer this question. This "
    "does not establish that the information is absent from every source.";

namespace {

using Json = nlohmann::json;

constexpr const char* kUnsupportedFormat =
    "The model returned an unsupported answer format. Your sources are safe; try again or select "
    "another local model.";
constexpr const char* kUnknownStatus = "Unknown answer status.";
constexpr const char* kInvalidReferences =
    "The model did not return valid source references. No answer was saved. Try a more specific "
    "question.";
constexpr const char* kInvalidInlineReference =
    "The model returned an invalid inline reference. No answer was saved.";

// Replies come from a token decoder; read stray invalid bytes as U+FFFD so
// the Unicode scanning below always sees well-formed text.
std::string wellFormed(std::string_view text) {
  return foundation::isValidUtf8(text) ? std::string(text) : foundation::repairUtf8(text);
}

icu::UnicodeString utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// ICU regular expressions: "\d" is any Unicode decimal digit and "\s" any
// white space, line breaks included.
std::unique_ptr<const icu::RegexPattern> compile(const char* pattern) {
  UParseError where;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<const icu::RegexPattern> compiled(
      icu::RegexPattern::compile(utf16(pattern), where, status));
  if (U_FAILURE(status)) throw std::logic_error(std::string("Bad pattern: ") + pattern);
  return compiled;
}

// Recognises a refusal that was cut off before it became a decodable object, such as {"status":
// "insufficient_evidence", "answer": "The pass. Without the multiline flag ^ matches only at the
// start of the reply, so prose before the brace prevents a match. The comma after the value is
// required.
const icu::RegexPattern& insufficientEvidenceOpening() {
  static const auto pattern = compile(R"(^\s*\{\s*"status"\s*:\s*"insufficient_evidence"\s*,)");
  return *pattern;
}

// Group 1 is the list without its brackets: "[2, 5]" gives "2, 5". White space is accepted only
// around commas, so "[ 2]" and "[a]" stay ordinary text and raise no error.
const icu::RegexPattern& inlineReference() {
  static const auto pattern = compile(R"(\[(\d+(?:\s*,\s*\d+)*)\])");
  return *pattern;
}

// A citation is a JSON integer, or a string of a plain positive decimal
// number that fits; anything else makes its object fail to decode.
std::optional<std::int64_t> citationID(const Json& value) {
  // The JSON library stores parsed non-negative integers as unsigned, and is_number_integer is
  // true for them too, so this test must come first. Without the range check, 9223372036854775808
  // would turn negative in the cast.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  // Of parsed integers only negative ones get this far. They decode here and are refused later by
  // validate's range check; a fraction such as 2.0 is no integer and fails the whole object.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // Refuses "", "0", "03" and "-3", while "12" goes on.
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

struct Payload {
  // Absent when the key is missing or null; parse then treats the object as answered.
  std::optional<std::string> status;
  std::string answer;
  std::vector<std::int64_t> citations;
};

// All or nothing: one citation of the wrong kind discards the whole object. Malformed text parses
// to a discarded value instead of throwing, and that value fails the is_object test. Other keys
// are ignored.
std::optional<Payload> decodePayload(const std::string& objectText) {
  Json object = Json::parse(objectText, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  Payload payload;
  if (auto status = object.find("status"); status != object.end() && !status->is_null()) {
    if (!status->is_string()) return std::nullopt;
    payload.status = status->get<std::string>();
  }
  auto answer = object.find("answer");
  if (answer == object.end() || !answer->is_string()) return std::nullopt;
  payload.answer = answer->get<std::string>();
  auto citations = object.find("citations");
  if (citations == object.end() || !citations->is_array()) return std::nullopt;
  for (const Json& element : *citations) {
    auto id = citationID(element);
    if (!id) return std::nullopt;
    payload.citations.push_back(*id);
  }
  return payload;
}

// Includes the no-break space but not line breaks, which are control characters. A list broken
// across lines therefore matches the inline pattern and is then refused by inlineNumber.
bool isSpaceOrTab(char32_t c) { return c == U'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// One piece of an inline reference list: spaces and tabs are trimmed, and
// what remains must be plain ASCII digits that fit.
std::optional<std::int64_t> inlineNumber(std::u32string_view piece) {
  while (!piece.empty() && isSpaceOrTab(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && isSpaceOrTab(piece.back())) piece.remove_suffix(1);
  if (piece.empty()) return std::nullopt;
  std::string digits;
  // The pattern's \d also lets in digits of other scripts. Refusing them here makes such a
  // reference an error instead of plain text. Leading zeros are accepted: "01" reads as 1.
  for (char32_t c : piece) {
    if (c < U'0' || c > U'9') return std::nullopt;
    digits.push_back(static_cast<char>(c));
  }
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// The numbers of every "[n, m, ...]" in the answer, in order, repeats kept.
std::vector<std::int64_t> inlineReferences(const std::string& answer) {
  std::vector<std::int64_t> numbers;
  icu::UnicodeString text = utf16(answer);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to text without copying it, so text must stay alive and unchanged until the
  // loop ends.
  std::unique_ptr<icu::RegexMatcher> matcher(inlineReference().matcher(text, status));
  while (U_SUCCESS(status) && matcher->find(status)) {
    std::string list;
    matcher->group(1, status).toUTF8String(list);
    std::u32string codePoints = foundation::toUtf32(list);
    std::u32string_view rest = codePoints;
    while (!rest.empty()) {
      // "2, 5" yields "2" and then " 5". When no comma is left, npos makes substr take the whole
      // rest and the loop ends.
      auto comma = rest.find(U',');
      std::u32string_view piece = rest.substr(0, comma);
      rest = comma == std::u32string_view::npos ? std::u32string_view() : rest.substr(comma + 1);
      if (piece.empty()) continue;
      auto number = inlineNumber(piece);
      if (!number) throw NotebookError(kInvalidInlineReference);
      numbers.push_back(*number);
    }
  }
  // A failure while matching only ends the loop, so it must be raised here or a partial list would
  // pass as complete.
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  return numbers;
}

// An ICU failure counts as no match, which parse reports as an unsupported format.
bool beginsWithInsufficientEvidence(const std::string& reply) {
  icu::UnicodeString text = utf16(reply);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(insufficientEvidenceOpening().matcher(text, status));
  return U_SUCCESS(status) && matcher->find(status);
}

GroundedAnswer insufficientEvidence(int passageCount) {
  return AnswerParser::validate("", {}, passageCount);
}

}  // namespace

// Tracks nesting depth and string state so that braces inside quoted text do not count: x
// {"a":"}"} {"b":{}} gives two pieces. Quotes outside an object are ignored, and an object still
// open at the end is dropped.
std::vector<std::string> AnswerParser::topLevelObjects(std::string_view replyBytes) {
  std::string reply = wellFormed(replyBytes);
  std::vector<std::string> objects;
  std::vector<std::size_t> boundaries = foundation::graphemeBoundaries(reply);
  bool open = false, inString = false, escaped = false;
  std::size_t start = 0, depth = 0;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    std::size_t at = boundaries[i];
    std::size_t length = boundaries[i + 1] - at;
    // A character that carries combining marks is not the bare symbol.
    char c = length == 1 ? reply[at] : '\0';
    if (!open) {
      if (c == '{') {
        open = true;
        start = at;
        depth = 1;
        inString = escaped = false;
      }
    } else if (inString) {
      // The character after a backslash is consumed whatever it is, so \" does not close the
      // string and the second backslash of a pair does not escape what follows.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) {
        objects.push_back(reply.substr(start, at + 1 - start));
        open = false;
      }
    }
  }
  return objects;
}

GroundedAnswer AnswerParser::parse(std::string_view replyBytes, int passageCount) {
  std::string reply = wellFormed(replyBytes);
  std::vector<Payload> decoded;
  for (const std::string& object : topLevelObjects(reply)) {
    if (auto payload = decodePayload(object)) decoded.push_back(std::move(*payload));
  }
  if (decoded.empty()) {
    if (beginsWithInsufficientEvidence(reply)) return insufficientEvidence(passageCount);
    throw NotebookError(kUnsupportedFormat);
  }
  if (decoded.size() > 1) throw NotebookError(kUnsupportedFormat);
  const Payload& payload = decoded.front();
  // The refusal status wins over whatever the answer and citations hold.
  if (payload.status == "insufficient_evidence") return insufficientEvidence(passageCount);
  if (payload.status && *payload.status != "answered") throw NotebookError(kUnknownStatus);
  return validate(payload.answer, payload.citations, passageCount);
}

// Answer "Yes" with citations {3, 1, 3} and three passages gives "Yes [1] [3]" and citations {1,
// 3}.
GroundedAnswer AnswerParser::validate(std::string_view answerBytes,
                                      const std::vector<std::int64_t>& citations,
                                      int passageCount) {
  std::string answer = wellFormed(answerBytes);
  bool noText = foundation::trimWhitespaceAndNewlines(answer).empty();
  if (noText && citations.empty()) return GroundedAnswer{insufficientEvidenceText, {}};
  if (noText || citations.empty()) throw NotebookError(kInvalidReferences);
  for (std::int64_t citation : citations) {
    if (citation < 1 || citation > passageCount) throw NotebookError(kInvalidReferences);
  }
  std::vector<std::int64_t> inlined = inlineReferences(answer);
  // Membership in citations also puts each inline number within range. The reverse is not
  // required: "Yes [1]" with citations {1, 2} keeps both and gains no marker for 2.
  for (std::int64_t number : inlined) {
    if (std::find(citations.begin(), citations.end(), number) == citations.end()) {
      throw NotebookError(kInvalidInlineReference);
    }
  }
  std::vector<std::int64_t> sorted = citations;
  // unique removes only adjacent repeats, so the sort must come first.
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  GroundedAnswer result;
  result.answer = std::move(answer);
  if (inlined.empty()) {
    for (std::int64_t citation : sorted) result.answer += " [" + std::to_string(citation) + "]";
  }
  result.citations = std::move(sorted);
  return result;
}

}  // namespace tovrin::notebookcore
