// Python's str semantics on UTF-8 text. Chat templates were written against
// Python strings, so lengths, indices and slices count code points, and
// strip/split/case mapping follow Python's rules rather than C's.
//
// A byte that is not part of valid UTF-8 decodes to U+DC00+byte (Python's
// "surrogateescape"), so decoding and encoding again gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::lm::jinja {

std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);
void appendUtf8(std::string& out, char32_t codePoint);

// Number of code points.
std::size_t codePointCount(std::string_view text);

// Python's str.isspace() for one code point.
bool isPythonSpace(char32_t codePoint);

// The bytes that remain after Python's str.rstrip() with no argument.
std::string_view rstripSpace(std::string_view text);
// True when the text is not empty and every code point is white space.
bool isAllSpace(std::string_view text);

// str.strip / lstrip / rstrip; `chars` absent means white space.
std::string strip(std::string_view text, const std::optional<std::string>& chars, bool left,
                  bool right);

// str.split / str.rsplit; `separator` absent means runs of white space.
// A negative maxSplit means no limit. An empty separator is an error
// (reported by the caller).
std::vector<std::string> split(std::string_view text, const std::optional<std::string>& separator,
                               std::int64_t maxSplit);
std::vector<std::string> rsplit(std::string_view text, const std::optional<std::string>& separator,
                                std::int64_t maxSplit);
std::vector<std::string> splitLines(std::string_view text, bool keepEnds);

// str.replace; a negative count replaces all.
std::string replace(std::string_view text, std::string_view old, std::string_view replacement,
                    std::int64_t count);

// Number of non-overlapping occurrences (str.count); an empty needle counts
// the gaps between code points.
std::size_t countOccurrences(std::string_view text, std::string_view needle);

// Code-point index of the first/last occurrence, or -1.
std::int64_t find(std::string_view text, std::string_view needle);
std::int64_t rfind(std::string_view text, std::string_view needle);

std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
std::string toTitle(std::string_view text);       // str.title()
std::string capitalize(std::string_view text);    // str.capitalize()
bool isLower(std::string_view text);
bool isUpper(std::string_view text);
bool isDigits(std::string_view text);
bool isAlpha(std::string_view text);
bool isAlnum(std::string_view text);

// repr() of a str, quotes included.
std::string pythonRepr(std::string_view text);

// markupsafe.escape(): &, <, >, " and ' as HTML entities.
std::string escapeHtml(std::string_view text);

}  // namespace tovrin::lm::jinja
