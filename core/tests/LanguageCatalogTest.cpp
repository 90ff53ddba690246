/*
 * Checks how language codes become a list to choose from: each gets an English name, and the list
 * is sorted by that name and not by the code.
 */
#include "core/LanguageCatalog.h"

#include <gtest/gtest.h>

namespace tovrin::core {
namespace {

TEST(LanguageCatalogTest, NamesInEnglishAndSortsByName) {
  EXPECT_TRUE(LanguageCatalog::options({}).empty());
  // The second "pt" is dropped, and "zz", which has no name, is shown as its own code.
  const std::vector<LanguageOption> options = LanguageCatalog::options({"pt", "en", "de", "pt", "zz", "es"});
  EXPECT_EQ(options, (std::vector<LanguageOption>{
                         {"en", "English"}, {"de", "German"}, {"pt", "Portuguese"}, {"es", "Spanish"}, {"zz", "zz"}}));
}

TEST(LanguageCatalogTest, RegionsAndScriptsAreNamed) {
  EXPECT_EQ(LanguageCatalog::displayName("pt-BR"), "Portuguese (Brazil)");
  EXPECT_EQ(LanguageCatalog::displayName("zh-Hans"), "Chinese (Simplified)");
  // A code that cannot be named comes back as it is, not as an empty text.
  EXPECT_EQ(LanguageCatalog::displayName("qqq"), "qqq");
}

TEST(LanguageCatalogTest, SharedNamesGetTheirIdentifier) {
  // "iw" is the old code of Hebrew: ICU names both "Hebrew".
  const std::vector<LanguageOption> options = LanguageCatalog::options({"iw", "he", "fr"});
  // Both entries get their code in brackets because their names clash; "French" stays plain.
  EXPECT_EQ(options, (std::vector<LanguageOption>{{"fr", "French"}, {"he", "Hebrew [he]"}, {"iw", "Hebrew [iw]"}}));
}

TEST(LanguageCatalogTest, UnknownIdentifiersSortByTheirTextIgnoringCase) {
  // "ZZZ" and "zzz" have no name; they compare equal and keep code-point order.
  const std::vector<LanguageOption> options = LanguageCatalog::options({"zzz", "ZZZ", "yo", "aa"});
  std::vector<std::string> ids;
  for (const auto& option : options) ids.push_back(option.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"aa", "yo", "ZZZ", "zzz"}));
}

}  // namespace
}  // namespace tovrin::core
