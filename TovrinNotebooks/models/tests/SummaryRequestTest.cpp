// The excerpts a summary is made from.
#include "notebooks/SummaryRequest.h"

#include <gtest/gtest.h>

namespace tovrin::notebooks {
namespace {

// The number goes into the title and the locator, so passages that mixed up two sources would not
// compare equal. The ids are random and differ between calls.
notebookcore::NotebookSource source(int number, std::string text) {
  return {foundation::Uuid::random(), foundation::Uuid::random(), "source " + std::to_string(number), std::move(text),
          "Page " + std::to_string(number)};
}

TEST(SummaryRequest, TakesTheFirstSixSourcesInOrder) {
  std::vector<notebookcore::NotebookSource> sources;
  for (int number = 1; number <= 9; ++number) sources.push_back(source(number, "Text " + std::to_string(number)));
  const auto passages = SummaryRequest::passages(sources);
  ASSERT_EQ(passages.size(), 6u);
  for (std::size_t index = 0; index < passages.size(); ++index) {
    EXPECT_EQ(passages[index].sourceID, sources[index].id);
    EXPECT_EQ(passages[index].sourceTitle, sources[index].title);
    EXPECT_EQ(passages[index].locator, sources[index].locator);
    EXPECT_EQ(passages[index].text, sources[index].text);
  }
  // Passages have ids of their own, apart from the source's id they carry.
  EXPECT_NE(passages[0].id, passages[1].id);
  EXPECT_TRUE(SummaryRequest::passages({}).empty());
}

TEST(SummaryRequest, CutsEachTextAtSixteenHundredCharactersAsAReaderCountsThem) {
  const std::string accented = "e\u0301";  // two code points, one character
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += accented;
  // The long text has 5000 characters in 15000 bytes. The cut keeps 1600 of them, which is 3200
  // code points or 4800 bytes; counting code points would keep only 800. The second text is below
  // the limit and stays whole, so the limit applies to each text separately.
  const auto passages = SummaryRequest::passages({source(1, long_text), source(2, std::string(300, 'x'))});
  std::string expected;
  for (int i = 0; i < 1600; ++i) expected += accented;
  EXPECT_EQ(passages[0].text, expected);
  EXPECT_EQ(passages[1].text, std::string(300, 'x'));
  // Pins the instruction's length in bytes, so a change to its wording that alters the length must
  // be made here too.
  EXPECT_EQ(std::string(SummaryRequest::kInstruction).size(), 197u);
}

}  // namespace
}  // namespace tovrin::notebooks
