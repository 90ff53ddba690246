// Text-processing errors, language records, summary references and the
// grounded summary text.
#include <gtest/gtest.h>

#include "core/GroundedSummary.h"
#include "core/LanguageOption.h"
#include "core/TextProcessingError.h"

namespace tovrin::core {
namespace {

TEST(TextProcessingErrorTest, MessagesAreTheUserFacingSentences) {
  // Codes go into the sentence unchecked: an empty source code leaves two spaces before the arrow.
  // The text given to unavailable() is the whole message, even when empty.
  const std::vector<std::pair<TextProcessingError, std::string>> cases = {
      {TextProcessingError::unavailable("Try later."), "Try later."},
      {TextProcessingError::unavailable(""), ""},
      {TextProcessingError::languagesMissing({"pt", "en"}), "Install translation languages pt \u2192 en and try again."},
      {TextProcessingError::languagesMissing({"", "en"}), "Install translation languages  \u2192 en and try again."},
      {TextProcessingError::unsupported({"pt", "en"}), "Apple local translation does not support this pair: pt \u2192 en."},
      {TextProcessingError::empty(), "There is not enough text to process. The original transcript remains saved."},
      {TextProcessingError::undetected(),
       "Could not detect the language of part of the text. Select a source language and try again."},
      {TextProcessingError::tooLong(),
       "This transcript exceeds the local model consolidation limit. The original is preserved."},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.what(), message);
  // The error also keeps the pair itself, so a caller can read the languages without parsing the
  // sentence.
  EXPECT_EQ(TextProcessingError::unsupported({"pt", "en"}).pair(), (LanguagePair{"pt", "en"}));
}

TEST(LanguageRecordsTest, PairIdentifierAndOptionEquality) {
  // The source language comes first, so pt-en and en-pt are different identifiers.
  EXPECT_EQ((LanguagePair{"pt", "en"}).identifier(), "pt-en");
  // Equality takes in the displayed name as well as the code, so the same language under two names
  // makes two different options.
  EXPECT_NE((LanguageOption{"pt", "Portuguese"}), (LanguageOption{"pt", "Português"}));
  EXPECT_EQ((LanguageOption{"pt", "Portuguese"}), (LanguageOption{"pt", "Portuguese"}));
}

TEST(SummaryReferencesTest, AllIDsAreTheSortedUnion) {
  // The 2 repeats within one list and the 5 across two lists; both must come out once.
  SummaryReferences references{{7, 2, 5, 2}, {1}, {5}, {}};
  EXPECT_EQ(references.allIDs(), (std::vector<int>{1, 2, 5, 7}));
}

TEST(GroundedSummaryTest, RendersReferencedSentencesInIdOrder) {
  const std::map<int, std::string> sentences = {{1, "One."}, {2, "  Two as stored "}, {5, "Five."}, {7, "Seven."}};
  // Ids 7, 2, 5 are printed as 2, 5, 7. Stored text is not trimmed: sentence 2 brings two leading
  // spaces, which with the one after the bullet make three, and its trailing space stays too.
  EXPECT_EQ(GroundedSummary::render({{7, 2, 5}, {}, {}, {}}, sentences),
            "Key excerpts\n\n\u2022   Two as stored \n\n\u2022 Five.\n\n\u2022 Seven.");
  // Ids from different lists are merged before printing, so the repeated 7 appears once and the 1
  // from the second list comes first.
  EXPECT_EQ(GroundedSummary::render({{7, 7}, {1}, {}, {}}, sentences), "Key excerpts\n\n\u2022 One.\n\n\u2022 Seven.");
  // An id without a sentence leaves no line and no gap.
  EXPECT_EQ(GroundedSummary::render({{1, 3, 5}, {}, {}, {}}, sentences), "Key excerpts\n\n\u2022 One.\n\n\u2022 Five.");
  // Without references the heading and its blank line remain, so the result is not an empty
  // string.
  EXPECT_EQ(GroundedSummary::render({}, sentences), "Key excerpts\n\n");
}

}  // namespace
}  // namespace tovrin::core
