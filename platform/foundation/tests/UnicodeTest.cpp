#include "foundation/Unicode.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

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

// ICU's character iterator walking the whole text: the boundaries
// graphemeBoundaries must give, however it shares the work out.
std::vector<std::size_t> icuGraphemeBoundaries(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  iterator->setText(utext, status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::vector<std::size_t> boundaries{0};
  iterator->first();
  for (int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next()) {
    boundaries.push_back(static_cast<std::size_t>(next));
  }
  utext_close(utext);
  return boundaries;
}

TEST(Unicode, GraphemeBoundariesAgreeWithIcuOnMixedText) {
  // ASCII with CR LF and keycap bases next to every kind of character the
  // cluster rules treat apart: combining and spacing marks, joiners, emoji,
  // regional indicators, Hangul jamo, a prepended mark, controls and bytes
  // that are not UTF-8.
  const std::vector<std::string> pieces = {
      "a", "Z", " ", ".", "#", "1", "\r", "\n", "\t", std::string(1, '\0'),
      "\xCC\x81",                  // combining acute
      "\xE0\xA4\x83",             // Devanagari visarga, a spacing mark
      "\xE2\x80\x8D",             // zero width joiner
      "\xEF\xB8\x8F",             // variation selector 16
      "\xE2\x83\xA3",             // combining keycap
      "\xF0\x9F\x91\xA9",         // woman
      "\xE2\x9D\xA4",             // heavy black heart
      "\xF0\x9F\x87\xAB", "\xF0\x9F\x87\xB7",  // regional indicators F, R
      "\xE1\x84\x80", "\xE1\x85\xA1", "\xE1\x86\xA8", "\xEA\xB0\x80",  // Hangul L, V, T, LV
      "\xD8\x80",                  // Arabic number sign, prepended
      "\xC2\xA0", "\xC3\xA9", "\xE4\xB8\xAD", "\xE2\x80\xA8",
      "\xFF", "\xC3", "\xE2\x82",  // not UTF-8
  };
  std::mt19937 random(5);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 24)(random);
    for (int i = 0; i < count; ++i) {
      // Mostly ASCII, as in real sources, so both kinds of stretch meet.
      const std::size_t index = random() % 3 == 0 ? random() % pieces.size() : random() % 10;
      text += pieces[index];
    }
    ASSERT_EQ(graphemeBoundaries(text), icuGraphemeBoundaries(text)) << testing::PrintToString(text);
  }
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
