#include "foundation/Unicode.h"

#include <gtest/gtest.h>

namespace tovrin::foundation {
namespace {

TEST(Unicode, Utf8Validity) {
  struct Case { std::string bytes; bool valid; };
  const Case cases[] = {
      {"plain", true}, {"caf\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true},
      {"\xC3\x28", false},              // truncated sequence
      {"\xC0\xAF", false},              // overlong "/"
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {std::string("a\0b", 3), true},   // NUL is a character
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
  EXPECT_EQ(repairUtf8("a\xC3\x28" "b"), "a\xEF\xBF\xBD(b");
}

TEST(Unicode, GraphemeClusters) {
  // "e" + combining acute, a family emoji joined by ZWJ, a flag: three clusters.
  const std::string text = "e\xCC\x81" "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9" "\xF0\x9F\x87\xA7\xF0\x9F\x87\xB7";
  EXPECT_EQ(graphemeCount(text), 3u);
  EXPECT_EQ(graphemePrefix(text, 1), "e\xCC\x81");
  EXPECT_EQ(graphemePrefix(text, 10), text);
  EXPECT_EQ(graphemeBoundaries(""), std::vector<std::size_t>{0});
  EXPECT_EQ(graphemeCount("\r\n"), 1u);
}

TEST(Unicode, CanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEquivalent("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_FALSE(canonicallyEquivalent("cafe", "caf\xC3\xA9"));
  EXPECT_EQ(nfc("cafe\xCC\x81"), "caf\xC3\xA9");
}

TEST(Unicode, LowerCasingAndTrimming) {
  EXPECT_EQ(lowercased("\xC3\x89TAT \xC4\xB0"), "\xC3\xA9tat i\xCC\x87");  // full mapping of İ
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\n\xC2\xA0 text \xE2\x80\xA8\r\n"), "text");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \n "), "");
  EXPECT_EQ(trimWhitespaceAndNewlines("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space stays
}

TEST(Unicode, CategoriesAndDigits) {
  EXPECT_TRUE(isLetter(U'\u00E9'));
  EXPECT_FALSE(isLetter(U'1'));
  EXPECT_TRUE(isAlphanumeric(U'\u0301'));  // combining acute accent (Mn)
  EXPECT_TRUE(isAlphanumeric(U'\u00B2'));  // superscript two (No)
  EXPECT_FALSE(isAlphanumeric(U'-'));
  EXPECT_FALSE(isAlphanumeric(U'\''));
  EXPECT_EQ(digitValue(U'\u0663'), 3);  // Arabic-Indic three
  EXPECT_EQ(digitValue(U'\u00B2'), -1);  // superscript two is not a decimal digit
  EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80"), 3u);
}

}  // namespace
}  // namespace tovrin::foundation
