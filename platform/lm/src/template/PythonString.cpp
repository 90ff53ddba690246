/*
 * Implements Python's string behaviour on UTF-8 bytes. decodeAt turns text into code points,
 * giving a malformed byte a surrogate value that appendUtf8 later writes back as the byte.
 * Stripping, white-space splitting and line splitting work on decoded text, while searches and
 * separator splits run on raw bytes, and find and rfind then convert the byte offset to a
 * code-point index. Case mapping and character classes come from ICU, with plain loops for ASCII
 * text in toUpper and toLower.
 */
#include "template/PythonString.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "Utf8.h"

namespace tovrin::lm::jinja {
namespace {

constexpr char32_t kEscapedByteBase = 0xDC00;

// Decodes one code point at `pos`; returns the number of bytes it used.
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  }
  // Length 0 means a byte that cannot start a sequence. The size test has to come before the loop,
  // which reads the bytes after the lead.
  if (length == 0 || pos + length > text.size()) {
    cp = kEscapedByteBase + lead;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      cp = kEscapedByteBase + lead;
      return 1;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // Besides overlong forms, encoded surrogates are refused, so that a decoded value from 0xDC80 to
  // 0xDCFF can only stand for an escaped byte.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    cp = kEscapedByteBase + lead;
    return 1;
  }
  cp = value;
  return length;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isLineBreak(char32_t c) {
  switch (c) {
    case '\n': case '\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// The empty test is needed because all_of accepts an empty range, while Python's str.isalpha and
// its relatives return False for "".
template <typename Predicate>
bool allCodePoints(std::string_view text, Predicate predicate) {
  const std::u32string cps = decodeUtf8(text);
  return !cps.empty() && std::all_of(cps.begin(), cps.end(), predicate);
}

// Python's islower/isupper: at least one cased character and no cased
// character of the other kind.
bool casedAll(std::string_view text, UProperty wanted, UProperty other) {
  bool cased = false;
  for (char32_t c : decodeUtf8(text)) {
    // Title-case letters such as U+01C5 have neither property, so they need their own test to make
    // both islower and isupper false.
    if (u_hasBinaryProperty(static_cast<UChar32>(c), other) ||
        u_charType(static_cast<UChar32>(c)) == U_TITLECASE_LETTER) {
      return false;
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(c), wanted)) cased = true;
  }
  return cased;
}

// Maps the text as a whole, so the length may change ("ß" gives "SS") and rules that depend on
// neighbouring letters apply. The root locale keeps the machine's language settings out of the
// result.
std::string icuMap(std::string_view text, bool upper) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (upper) {
    s.toUpper(icu::Locale::getRoot());
  } else {
    s.toLower(icu::Locale::getRoot());
  }
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string mapOne(char32_t c, bool upper) {
  std::string one;
  appendUtf8(one, c);
  return icuMap(one, upper);
}

// The full title-case mapping of one code point ("ß" becomes "Ss").
std::string titleOne(char32_t c) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_LOWERCASE);
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool isCased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }

bool isPrintable(char32_t c) {
  // The plain space is the one space separator that repr leaves as it is, so it must pass before
  // the category test refuses the others.
  if (c == ' ') return true;
  if (c >= 0xDC80 && c <= 0xDCFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
  if (cp >= 0xDC80 && cp <= 0xDCFF) {
    out.push_back(static_cast<char>(cp - kEscapedByteBase));
  } else {
    // The qualifier matters: without it the call would find this function again and recurse
    // without end.
    lm::appendUtf8(out, cp);
  }
}

std::u32string decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    pos += decodeAt(text, pos, cp);
    out.push_back(cp);
  }
  return out;
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) appendUtf8(out, cp);
  return out;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    char32_t cp = 0;
    pos += decodeAt(text, pos, cp);
  }
  return count;
}

bool isPythonSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case 0x0B: case 0x0C: case '\r':
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view rstripSpace(std::string_view text) {
  if (isAscii(text)) {
    std::size_t end = text.size();
    while (end > 0 && isPythonSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(0, end);
  }
  // Going forwards, the loop remembers where the last code point that is not white space ended:
  // byte 3 for "aé ". Blank text leaves 0, an empty view.
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    pos += decodeAt(text, pos, cp);
    if (!isPythonSpace(cp)) keep = pos;
  }
  return text.substr(0, keep);
}

bool isAllSpace(std::string_view text) { return allCodePoints(text, isPythonSpace); }

std::string strip(std::string_view text, const std::optional<std::string>& chars, bool left,
                  bool right) {
  // `chars` is a set of code points, not a prefix or suffix: stripping "xy" from "xyabyx" leaves
  // "ab". Present but empty, it strips nothing.
  const std::u32string set = chars ? decodeUtf8(*chars) : std::u32string();
  const auto strippable = [&](char32_t c) {
    return chars ? set.find(c) != std::u32string::npos : isPythonSpace(c);
  };
  const std::u32string cps = decodeUtf8(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  if (left) {
    while (begin < end && strippable(cps[begin])) ++begin;
  }
  if (right) {
    while (end > begin && strippable(cps[end - 1])) --end;
  }
  return encodeUtf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::vector<std::string> split(std::string_view text, const std::optional<std::string>& separator,
                               std::int64_t maxSplit) {
  std::vector<std::string> parts;
  // The separator must not be empty, or the search would match at the same start again and, with
  // no limit, not end. Adjacent separators give empty parts: "a,,b" becomes "a", "" and "b".
  if (separator) {
    std::size_t start = 0;
    while (maxSplit < 0 || static_cast<std::int64_t>(parts.size()) < maxSplit) {
      const std::size_t at = text.find(*separator, start);
      if (at == std::string_view::npos) break;
      parts.emplace_back(text.substr(start, at - start));
      start = at + separator->size();
    }
    parts.emplace_back(text.substr(start));
    return parts;
  }
  const std::u32string cps = decodeUtf8(text);
  std::size_t i = 0;
  while (true) {
    while (i < cps.size() && isPythonSpace(cps[i])) ++i;
    if (i == cps.size()) break;
    // At the limit the rest is kept as it stands, trailing white space included: "a b  c " with
    // maxSplit 1 gives "a" and "b  c ".
    if (maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxSplit) {
      parts.push_back(encodeUtf8(std::u32string_view(cps).substr(i)));
      break;
    }
    const std::size_t start = i;
    while (i < cps.size() && !isPythonSpace(cps[i])) ++i;
    parts.push_back(encodeUtf8(std::u32string_view(cps).substr(start, i - start)));
  }
  return parts;
}

std::vector<std::string> rsplit(std::string_view text, const std::optional<std::string>& separator,
                                std::int64_t maxSplit) {
  std::vector<std::string> parts;
  if (separator) {
    // `end` is the exclusive end of the text still to split. For "a,b,c" and maxSplit 1, the comma
    // at 3 yields "c", then end becomes 3 and "a,b" remains.
    std::size_t end = text.size();
    while (maxSplit < 0 || static_cast<std::int64_t>(parts.size()) < maxSplit) {
      // Without this test the unsigned subtraction below would wrap, and rfind would start from
      // the end of the text again.
      if (end < separator->size()) break;
      const std::size_t at = text.rfind(*separator, end - separator->size());
      if (at == std::string_view::npos) break;
      parts.emplace_back(text.substr(at + separator->size(), end - at - separator->size()));
      end = at;
    }
    parts.emplace_back(text.substr(0, end));
    std::reverse(parts.begin(), parts.end());
    return parts;
  }
  const std::u32string cps = decodeUtf8(text);
  std::size_t i = cps.size();
  while (true) {
    while (i > 0 && isPythonSpace(cps[i - 1])) --i;
    if (i == 0) break;
    if (maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxSplit) {
      parts.push_back(encodeUtf8(std::u32string_view(cps).substr(0, i)));
      break;
    }
    const std::size_t end = i;
    while (i > 0 && !isPythonSpace(cps[i - 1])) --i;
    parts.push_back(encodeUtf8(std::u32string_view(cps).substr(i, end - i)));
  }
  std::reverse(parts.begin(), parts.end());
  return parts;
}

std::vector<std::string> splitLines(std::string_view text, bool keepEnds) {
  std::vector<std::string> lines;
  const std::u32string cps = decodeUtf8(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (!isLineBreak(cps[i])) continue;
    std::size_t breakEnd = i + 1;
    // "\r\n" is one break. In "a\r\nb" the break at 1 ends at 3, so the next line starts there,
    // and i is set to 2 for the loop to step to 3.
    if (cps[i] == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') breakEnd = i + 2;
    const std::size_t lineEnd = keepEnds ? breakEnd : i;
    lines.push_back(encodeUtf8(std::u32string_view(cps).substr(start, lineEnd - start)));
    start = breakEnd;
    i = breakEnd - 1;
  }
  // Text after the last break is a line of its own, but a final break adds no empty line: "a\n"
  // gives one line.
  if (start < cps.size()) lines.push_back(encodeUtf8(std::u32string_view(cps).substr(start)));
  return lines;
}

std::string replace(std::string_view text, std::string_view old, std::string_view replacement,
                    std::int64_t count) {
  std::string out;
  // An empty `old` matches before each code point and at the end: "ab" with "-" gives "-a-b-", or
  // "-ab" for a count of 1. Inserting before the end test covers the last gap and empty text.
  if (old.empty()) {
    std::int64_t done = 0;
    for (std::size_t pos = 0;; ) {
      if (count < 0 || done < count) {
        out.append(replacement);
        ++done;
      }
      if (pos >= text.size()) break;
      char32_t cp = 0;
      const std::size_t length = decodeAt(text, pos, cp);
      out.append(text.substr(pos, length));
      pos += length;
    }
    return out;
  }
  std::size_t start = 0;
  for (std::int64_t done = 0; count < 0 || done < count; ++done) {
    const std::size_t at = text.find(old, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(replacement);
    start = at + old.size();
  }
  out.append(text.substr(start));
  return out;
}

// Stepping by the needle's length skips overlaps, so "aaa" holds "aa" once. An empty needle would
// not advance, hence the early return.
std::size_t countOccurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return codePointCount(text) + 1;
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Finds the match by bytes, then counts the code points before it: in "éa" the "a" is at byte 2
// but index 1. An empty needle gives 0.
std::int64_t find(std::string_view text, std::string_view needle) {
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return -1;
  return static_cast<std::int64_t>(codePointCount(text.substr(0, at)));
}

std::int64_t rfind(std::string_view text, std::string_view needle) {
  const std::size_t at = text.rfind(needle);
  if (at == std::string_view::npos) return -1;
  return static_cast<std::int64_t>(codePointCount(text.substr(0, at)));
}

std::string toUpper(std::string_view text) {
  if (!isAscii(text)) return icuMap(text, true);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string toLower(std::string_view text) {
  if (!isAscii(text)) return icuMap(text, false);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toTitle(std::string_view text) {
  std::string out;
  // A letter is title-cased when the code point before it has no case, so an apostrophe starts a
  // new word: "they're" becomes "They'Re".
  bool previousCased = false;
  for (char32_t c : decodeUtf8(text)) {
    out += previousCased ? mapOne(c, false) : titleOne(c);
    previousCased = isCased(c);
  }
  return out;
}

std::string capitalize(std::string_view text) {
  const std::u32string cps = decodeUtf8(text);
  if (cps.empty()) return {};
  // The title-case form of one code point may be several letters: "ßA" gives "Ss" plus "a".
  std::string out = titleOne(cps[0]);
  out += toLower(encodeUtf8(std::u32string_view(cps).substr(1)));
  return out;
}

// Characters without case are ignored: "a1" is lower case, "aB" is neither, and so is "1".
bool isLower(std::string_view text) { return casedAll(text, UCHAR_LOWERCASE, UCHAR_UPPERCASE); }
bool isUpper(std::string_view text) { return casedAll(text, UCHAR_UPPERCASE, UCHAR_LOWERCASE); }

// As in str.isdigit, the superscript "²" passes through its digit type, while "½", which is merely
// numeric, fails here but passes isAlnum.
bool isDigits(std::string_view text) {
  return allCodePoints(text, [](char32_t c) {
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
  });
}

bool isAlpha(std::string_view text) {
  return allCodePoints(text, [](char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; });
}

bool isAlnum(std::string_view text) {
  return allCodePoints(text, [](char32_t c) {
    return u_isalpha(static_cast<UChar32>(c)) != 0 ||
           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  });
}

std::string pythonRepr(std::string_view text) {
  const bool hasSingle = text.find('\'') != std::string_view::npos;
  const bool hasDouble = text.find('"') != std::string_view::npos;
  // Double quotes are used just when the text holds a single quote and no double one. With both
  // present, the inner single quotes are escaped.
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  std::string out(1, quote);
  static constexpr char kHex[] = "0123456789abcdef";
  for (char32_t c : decodeUtf8(text)) {
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x80 ? (c < 0x20 || c == 0x7F) : !isPrintable(c)) {
      const int digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
      out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
      for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else {
      appendUtf8(out, c);
    }
  }
  out += quote;
  return out;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Single bytes suffice, because the bytes of a multi-byte sequence are 0x80 or above and match
  // no case. One pass keeps the "&" of an inserted entity from being escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tovrin::lm::jinja
