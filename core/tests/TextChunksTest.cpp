/*
 * Checks the splitting of text into chunks of limited byte length. A table pins down where the
 * cuts fall, and a random run checks what must hold for other texts: no empty chunk, no chunk over
 * the limit, and all chunks joined giving back the input byte for byte. Limits below 4 count as 4
 * in both tests, which leaves room for the longest UTF-8 character.
 */
#include "core/TextChunks.h"

#include <gtest/gtest.h>

#include <random>

namespace tovrin::core {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::int64_t limit;
  std::vector<std::string> chunks;
};

TEST(TextChunksTest, CutsAsTheTableSays) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  // A cut goes after the last white space that fits, and the space stays with the chunk before it:
  // of "hello world again" the first ten bytes are "hello worl", so the cut falls after "hello ".
  // Without a usable space it falls at the limit, but not inside a character: with limit 5, two é
  // take 4 bytes and a third would need 6.
  const std::vector<Case> cases = {
      {"empty", "", 10, {}},
      {"empty with tiny limit", "", 0, {}},
      {"limit 0 counts as 4", "abcdefghij", 0, {"abcd", "efgh", "ij"}},
      {"negative limit counts as 4", "abcdefghij", -7, {"abcd", "efgh", "ij"}},
      {"limit 3 counts as 4", "abcdefghij", 3, {"abcd", "efgh", "ij"}},
      {"exactly the limit", "abcde", 5, {"abcde"}},
      {"one byte over", "abcdef", 5, {"abcde", "f"}},
      {"words", "hello world again", 10, {"hello ", "world ", "again"}},
      {"leading space is no cut", " abcdefghijk", 10, {" abcdefghi", "jk"}},
      {"two-byte letters, limit 4", e + e + e, 4, {e + e, e}},
      {"two-byte letters, limit 5", e + e + e, 5, {e + e, e}},
      {"long word cut hard only without space", "ab cdefghijklmno", 6, {"ab ", "cdefgh", "ijklmn", "o"}},
      {"short text", "a short text", 1600, {"a short text"}},
      {"line break is white space", "abcd\nefgh", 6, {"abcd\n", "efgh"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextChunks::split(c.text, c.limit), c.chunks) << c.name;
}

TEST(TextChunksTest, RandomTextsRoundTripWithinTheLimit) {
  // Characters of one to four bytes, three kinds of ordinary white space, a letter with a
  // combining accent and a no-break space.
  const std::vector<std::string> alphabet = {"a", "b", " ", "\n", "\t", "\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80",
                                             "\xE4\xB8\xAD", "e\xCC\x81", "\xC2\xA0"};
  // A fixed seed repeats the same texts from run to run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 60)(random);
    // Length counts alphabet entries, not bytes: 60 entries can make up to 240 bytes. With length
    // 0 the text is empty and must give no chunks, as an empty chunk fails below.
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    const std::int64_t limit = std::uniform_int_distribution<int>(-2, 20)(random);
    const std::vector<std::string> chunks = TextChunks::split(text, limit);
    std::string joined;
    for (const std::string& chunk : chunks) {
      ASSERT_FALSE(chunk.empty());
      // Mirrors the smallest limit: a drawn limit of -2 to 3 is checked as 4.
      ASSERT_LE(chunk.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 4))) << text;
      joined += chunk;
    }
    ASSERT_EQ(joined, text);
  }
}

}  // namespace
}  // namespace tovrin::core
