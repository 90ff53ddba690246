/*
 * Checks how language identifiers are split, named in English and ordered by name.
 */
#include "text/LanguageNames.h"

#include <gtest/gtest.h>

namespace tovrin::text {
namespace {

TEST(LanguageNamesTest, PartsOfIdentifiers) {
  struct Case {
    const char* identifier;
    const char* language;
    const char* script;
  };
  // Both separators are read, and a region is never taken for a script: "en-US" has none, and
  // "zh_Hant_TW" gives only "Hant".
  for (const Case& c : {Case{"en", "en", ""}, Case{"en-US", "en", ""}, Case{"zh-Hans", "zh", "Hans"},
                        Case{"zh_Hant_TW", "zh", "Hant"}, Case{"pt-BR", "pt", ""}, Case{"", "", ""}}) {
    EXPECT_EQ(languageCode(c.identifier), c.language) << c.identifier;
    EXPECT_EQ(scriptCode(c.identifier), c.script) << c.identifier;
  }
}

TEST(LanguageNamesTest, EnglishNames) {
  EXPECT_EQ(englishName("pt"), "Portuguese");
  EXPECT_EQ(englishName("pt-BR"), "Portuguese (Brazil)");
  EXPECT_EQ(englishName("de"), "German");
  // An unknown code gives no name instead of echoing the code.
  EXPECT_EQ(englishName("qqq"), std::nullopt);
  EXPECT_EQ(englishName(""), std::nullopt);
}

TEST(LanguageNamesTest, EnglishOrderIgnoresCase) {
  // Only the sign of the result matters in the comparisons below; zero means equal but for case.
  EXPECT_EQ(compareEnglishNames("german", "German"), 0);
  EXPECT_LT(compareEnglishNames("English", "french"), 0);
  EXPECT_LT(compareEnglishNames("Ewe", "Éwé"), 0);  // accents still count
  EXPECT_GT(compareEnglishNames("Zulu", "Afar"), 0);
}

}  // namespace
}  // namespace tovrin::text
