#include "text/LanguageDetection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovrin::text {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::optional<std::string> language;
};

class DominantLanguage : public testing::TestWithParam<Case> {};

TEST_P(DominantLanguage, Detects) { EXPECT_EQ(dominantLanguage(GetParam().text), GetParam().language); }

INSTANTIATE_TEST_SUITE_P(
    Table, DominantLanguage,
    testing::Values(
        Case{"english",
             "The meeting decided to move the launch to next spring and to hire two more engineers for the team.",
             "en"},
        Case{"portuguese",
             "A reunião decidiu adiar o lançamento para a próxima primavera e contratar mais dois engenheiros.",
             "pt"},
        Case{"german", "Die Besprechung hat beschlossen, den Start auf das nächste Frühjahr zu verschieben.", "de"},
        Case{"french", "La réunion a décidé de reporter le lancement au printemps prochain et d'embaucher.", "fr"},
        Case{"empty", "", std::nullopt},
        Case{"digits", "12345 678 90", std::nullopt},
        Case{"invalidUtf8", std::string("caf\xC3 \xFF\xFE au lait"), std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(DominantLanguageLongText, LooksAtThePrefixOnly) {
  // A long English text followed by bytes that are not UTF-8 beyond the
  // prefix: only the prefix is read, so the language is still found.
  std::string text;
  while (text.size() < kDetectionPrefixBytes) text += "The committee approved the budget for the new library. ";
  text += "\xFF\xFF";
  EXPECT_EQ(dominantLanguage(text), "en");
}

TEST(DominantLanguageLongText, NeverSplitsACharacterAtTheCut) {
  std::string text(kDetectionPrefixBytes - 1, ' ');
  text += "é";  // two bytes straddling the cut
  text += " Les élèves ont écrit une lettre au directeur de l'école pour demander une bibliothèque.";
  EXPECT_EQ(dominantLanguage(text), std::nullopt);  // only spaces remain before the cut
}

}  // namespace
}  // namespace tovrin::text
