#include "foundation/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tovrin::foundation {
namespace {

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

icu::UnicodeString toUnicodeString(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromUnicodeString(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Creating a break iterator loads ICU's rules; each thread keeps one.
icu::BreakIterator& characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(status, "Grapheme iterator unavailable");
    return it;
  }();
  return *iterator;
}

const icu::Normalizer2& nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  check(status, "NFC normalizer unavailable");
  return *normalizer;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    out += toUtf8(static_cast<char32_t>(c));
  }
  return out;
}

std::u32string toUtf32(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::u32string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string toUtf8(char32_t codePoint) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, static_cast<UChar32>(codePoint), error);
  if (error) return "\xEF\xBF\xBD";
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) out += toUtf8(c);
  return out;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (char32_t c : toUtf32(text)) units += c > 0xFFFF ? 2 : 1;
  return units;
}

namespace {

bool isAscii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// Appends offset + each boundary strictly inside `stretch`, as ICU's
// character iterator finds them.
void appendInnerBoundaries(std::string_view stretch, std::size_t offset, std::vector<std::size_t>& boundaries) {
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, stretch.data(), static_cast<int64_t>(stretch.size()), &status);
  check(status, "Text could not be opened");
  icu::BreakIterator& iterator = characterIterator();
  iterator.setText(utext, status);
  if (U_FAILURE(status)) {
    utext_close(utext);
    check(status, "Text could not be opened");
  }
  iterator.first();
  for (int32_t next = iterator.next(); next != icu::BreakIterator::DONE; next = iterator.next()) {
    const auto boundary = static_cast<std::size_t>(next);
    if (boundary < stretch.size()) boundaries.push_back(offset + boundary);
  }
  utext_close(utext);
}

}  // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  // ICU walks text at a few tens of megabytes a second, and a notebook's
  // sources are mostly ASCII. Between two ASCII characters there is always a
  // boundary except inside CR LF: no ASCII character extends, joins, prepends
  // or pairs with another under the cluster rules. ICU decides only the
  // stretches around other characters, each given one ASCII character on
  // either side, which is all the context a boundary next to it depends on
  // (the rules that look further, emoji sequences and regional indicator
  // pairs, look only across characters that are not ASCII).
  std::vector<std::size_t> boundaries{0};
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    if (isAscii(text[i]) && (i + 1 == size || isAscii(text[i + 1]))) {
      if (i + 1 == size || text[i] != '\r' || text[i + 1] != '\n') boundaries.push_back(i + 1);
      ++i;
      continue;
    }
    // A stretch from the ASCII character before the next character that is
    // not (or from the start of the text) to the first ASCII one after it.
    std::size_t end = i + 1;
    while (end < size && !isAscii(text[end])) ++end;
    const std::size_t stop = std::min(end + 1, size);
    appendInnerBoundaries(text.substr(i, stop - i), i, boundaries);
    if (end == size) {
      boundaries.push_back(size);
      break;
    }
    i = end;  // the boundary after this ASCII character is decided above
  }
  return boundaries;
}

std::size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

std::string graphemePrefix(std::string_view text, std::size_t count) {
  const auto boundaries = graphemeBoundaries(text);
  if (count + 1 >= boundaries.size()) return std::string(text);
  return std::string(text.substr(0, boundaries[count]));
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2& normalizer = nfcNormalizer();
  const icu::UnicodeString source = toUnicodeString(text);
  if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer.normalize(source, status);
  check(status, "Text could not be normalised");
  return fromUnicodeString(normalized);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  return a == b || nfc(a) == nfc(b);
}

std::string lowercased(std::string_view text) {
  icu::UnicodeString value = toUnicodeString(text);
  value.toLower(icu::Locale::getRoot());
  return fromUnicodeString(value);
}

std::int8_t generalCategory(char32_t codePoint) {
  return u_charType(static_cast<UChar32>(codePoint));
}

bool isLetter(char32_t codePoint) { return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & U_GC_L_MASK) != 0; }

bool isDecimalDigit(char32_t codePoint) { return u_charType(static_cast<UChar32>(codePoint)) == U_DECIMAL_DIGIT_NUMBER; }

bool isAlphanumeric(char32_t codePoint) {
  return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isWhitespace(char32_t codePoint) {
  return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

bool isNewline(char32_t codePoint) {
  return (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 || codePoint == 0x2028 ||
         codePoint == 0x2029;
}

int digitValue(char32_t codePoint) {
  if (!isDecimalDigit(codePoint)) return -1;
  return u_charDigitValue(static_cast<UChar32>(codePoint));
}

bool isControlOrFormat(char32_t codePoint) {
  const std::int8_t category = generalCategory(codePoint);
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, next, length, c);
    if (!isWhitespace(static_cast<char32_t>(c))) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV_OR_FFFD(s, start, previous, c);
    if (!isWhitespace(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace tovrin::foundation
