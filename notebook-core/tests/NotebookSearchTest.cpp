#include "notebookcore/NotebookSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin::notebookcore {
namespace {

TEST(NotebookSearch, StopWordsHoldTheHundredAndTwentyDistinctWords) {
  const auto& words = NotebookSearch::stopWords();
  EXPECT_EQ(words.size(), 120u);
  for (const char* word : {"a", "english", "n\u00e3o", "portugu\u00eas", "\u00e9", "explique"}) {
    EXPECT_TRUE(words.contains(word)) << word;
  }
}

TEST(NotebookSearch, SearchTextOfQuestions) {
  struct Case {
    const char* question;
    const char* searchText;
  };
  const Case cases[] = {
      {"What decisions were made?", "decisions made"},
      {"Use only the supplied passages. Who signed the contract?", "signed contract"},
      {"Answer in Portuguese. Budget for 2024!", "budget 2024"},
      {"Responda em portugu\u00eas: qual foi a decis\u00e3o?", ""},
      {"Use only", ""},  // no space after the prefix, but both words are stop words
      {"Use only\nbudget", "budget"},
      {"  CITE SUPPORTING passages!\r\nBudget", "budget"},
      {"If the document says nothing. Budget", "budget"},
      {"Budget; answer in English", "budget"},  // one sentence, not starting with a prefix
      {"Qual \u00e9 a DECIS\u00c3O?", "decis\u00e3o"},
      {"", ""},
      {"?!. the, of; and", ""},
      {"Risks\rUse only the passages", "risks"},  // a carriage return does not end a sentence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotebookSearch::searchText(c.question), c.searchText) << c.question;
  }
}

TEST(NotebookSearch, Terms) {
  using Terms = std::vector<std::string>;
  struct Case {
    const char* text;
    Terms terms;
  };
  const Case cases[] = {
      {"e-mail", {"mail"}},
      {"don't", {"don", "t"}},
      {"budget Budget BUDGET", {"budget"}},
      {"x 7 \u00e9 o z", {"x", "7", "z"}},
      // Composed and decomposed accents are one term, kept as first written.
      {"caf\u00e9 cafe\u0301 CAF\u00c9", {"caf\u00e9"}},
      {"cafe\u0301 caf\u00e9", {"cafe\u0301"}},
      // A decomposed stop word is still a stop word.
      {"ne\u0303o na\u0303o", {"ne\u0303o"}},
      {"\u00c5ngstr\u00f6m\u00b2 x\u00b2", {"\u00e5ngstr\u00f6m\u00b2", "x\u00b2"}},
      {"alpha\xff" "beta", {"alpha", "beta"}},  // invalid UTF-8 splits like punctuation
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotebookSearch::terms(c.text), c.terms) << c.text;
  }
}

TEST(NotebookSearch, TermsOfASearchTextAreTheSameTerms) {
  const std::string text =
      NotebookSearch::searchText("Use only the passages. Qual \u00e9 o or\u00e7amento de 2024 e-mail? cafe\u0301");
  EXPECT_EQ(NotebookSearch::searchText(text), text);
  EXPECT_EQ(text, "or\u00e7amento 2024 mail cafe\u0301");
}

}  // namespace
}  // namespace tovrin::notebookcore
