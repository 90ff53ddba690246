/*
 * Checks that sentences() cuts text into pieces which keep their trailing spaces and newlines, and
 * that empty text or invalid UTF-8 gives no pieces.
 */
#include "text/SentenceTokenizer.h"

#include <gtest/gtest.h>

namespace tovrin::text {
namespace {

TEST(SentenceTokenizerTest, SplitsSentencesAndCoversTheText) {
  const std::string text = "Hello world. How are you?  Fine!\nNext line";
  const std::vector<std::string_view> found = sentences(text);
  EXPECT_EQ(found, (std::vector<std::string_view>{"Hello world. ", "How are you?  ", "Fine!\n", "Next line"}));
  // Joined in order, the pieces must rebuild the input, so a dropped or doubled character fails
  // here.
  std::string joined;
  for (auto sentence : found) joined += sentence;
  EXPECT_EQ(joined, text);
}

TEST(SentenceTokenizerTest, EmptyAndInvalidTextGiveNone) {
  EXPECT_TRUE(sentences("").empty());
  EXPECT_TRUE(sentences("bad \xFF bytes.").empty());
  EXPECT_EQ(sentences("   "), (std::vector<std::string_view>{"   "}));
  EXPECT_EQ(sentences("Olá, tudo bem? Sim."), (std::vector<std::string_view>{"Olá, tudo bem? ", "Sim."}));
}

}  // namespace
}  // namespace tovrin::text
