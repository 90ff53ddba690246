// Unicode text operations on UTF-8 strings, backed by ICU.
//
// Functions that take text assume valid UTF-8 unless they say otherwise;
// callers that hold outside bytes check them with isValidUtf8 first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::foundation {

bool isValidUtf8(std::string_view bytes);

// Decodes, replacing every invalid sequence with U+FFFD.
std::string repairUtf8(std::string_view bytes);

// Code points of valid UTF-8 text, and back.
std::u32string toUtf32(std::string_view text);
std::string toUtf8(std::u32string_view text);
std::string toUtf8(char32_t codePoint);

// Length in UTF-16 code units (a character outside the BMP counts 2).
std::size_t utf16Length(std::string_view text);

// Byte offsets where extended grapheme clusters start, plus text.size() at
// the end. An empty text gives {0}.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// The first `count` grapheme clusters (the whole text when shorter).
std::string graphemePrefix(std::string_view text, std::size_t count);

// Normalisation form C, and equality under canonical equivalence.
std::string nfc(std::string_view text);
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// Default (locale-independent) full lower-casing.
std::string lowercased(std::string_view text);

// Unicode general category of a code point, as ICU's UCharCategory value.
std::int8_t generalCategory(char32_t codePoint);
bool isLetter(char32_t codePoint);          // L*
bool isDecimalDigit(char32_t codePoint);    // Nd
bool isAlphanumeric(char32_t codePoint);    // L*, M* or N*
bool isWhitespace(char32_t codePoint);      // White_Space property
bool isNewline(char32_t codePoint);         // LF, VT, FF, CR, NEL, LS, PS
bool isControlOrFormat(char32_t codePoint); // Cc or Cf (a zero-width joiner is Cf)

// Numeric value of a decimal digit of any script, or -1.
int digitValue(char32_t codePoint);

// Removes white space and newlines (the White_Space property) from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace tovrin::foundation
