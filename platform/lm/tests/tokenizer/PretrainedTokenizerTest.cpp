// The tokenizer pipeline on small tokenizer.json files written for each
// behaviour: merges, byte-level and Metaspace pre-tokenisation, byte
// fallback, added tokens, split behaviours, normalizers, decoders, special
// tokens and the components it refuses.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ByteLevelVocab.h"
#include "lm/Tokenizer.h"

namespace tovrin::lm {
namespace {

using Ids = std::vector<TokenId>;
using testing::byteLevelVocab;

// A tokenizer.json with a BPE model and nothing else; tests fill in the rest.
Json tokenizerData(Json vocab, Json merges) {
  // Every component key is present with a null value, so a test switches one on by assigning to
  // it. The empty list is spelt Json::array() because bare braces would not give an array.
  return {{"model", {{"type", "BPE"}, {"vocab", std::move(vocab)}, {"merges", std::move(merges)}}},
          {"normalizer", nullptr}, {"pre_tokenizer", nullptr}, {"post_processor", nullptr},
          {"decoder", nullptr}, {"added_tokens", Json::array()}};
}

// The empty default configuration names no special tokens and leaves the clean-up of spaces at its
// default, which is on.
std::shared_ptr<const Tokenizer> build(const Json& data, const Json& config = Json::object()) {
  return makePretrainedTokenizer(config, data);
}

// An id without a token becomes "?" instead of being left out, so the result has one entry per id
// and positions still line up in a failed comparison.
std::vector<std::string> tokensOf(const Tokenizer& tokenizer, const Ids& ids) {
  std::vector<std::string> tokens;
  for (TokenId id : ids) tokens.push_back(tokenizer.idToToken(id).value_or("?"));
  return tokens;
}

// Each case is one word traced through its merge list. In "abab" the pair "b a" has the lower rank
// and joins first, giving a, ba, b; no adjacent "a b" is left for the second merge. With the
// single rule "a a", "aaa" joins its left pair and gives aa, a.
TEST(PretrainedTokenizerTest, MergesApplyLowestRankFirstAndLeftmostOnTies) {
  struct Case {
    std::string word;
    Json merges;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"abc", {"b c", "a b"}, {"a", "bc"}},
      {"abc", {"a b", "b c"}, {"ab", "c"}},
      {"aaa", {"a a"}, {"aa", "a"}},
      {"aaaa", {"a a", "aa aa"}, {"aaaa"}},
      {"abcd", {"c d", "a b", "ab cd"}, {"abcd"}},
      {"abab", {"b a", "a b"}, {"a", "ba", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " with " + c.merges.dump());
    Json vocab = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}};
    for (const Json& merge : c.merges) {
      const std::string text = merge.get<std::string>();
      // The merge is cut at its first space and glued together, so "ab cd" gives "abcd", the token
      // the merge produces.
      const std::string merged = text.substr(0, text.find(' ')) + text.substr(text.find(' ') + 1);
      // The right side of an assignment is evaluated first, so the size is taken before the key
      // goes in: the first merged token gets id 4, the next 5. The check keeps a token that is
      // already listed from being given a second id.
      if (!vocab.contains(merged)) vocab[merged] = static_cast<int>(vocab.size());
    }
    const auto tokenizer = build(tokenizerData(vocab, c.merges));
    // Asking for special tokens changes nothing here, because the data has no post-processor to
    // add them.
    EXPECT_EQ(tokensOf(*tokenizer, tokenizer->encode(c.word, true)), c.expected);
  }
}

// The pair form is needed when a token itself holds a space. First "a" and " " join into "a ",
// then "a " and "a" join into "a a", which is id 2. With no pre-tokenizer the whole text reaches
// the merges as one piece.
TEST(PretrainedTokenizerTest, ReadsMergesWrittenAsPairs) {
  // Json::array is spelt out because plain braces around two pairs of strings would be read as an
  // object with the keys "a" and "a ".
  const auto tokenizer = build(tokenizerData({{"a", 0}, {" ", 1}, {"a a", 2}, {"a ", 3}},
                                             Json::array({Json::array({"a", " "}), Json::array({"a ", "a"})})));
  EXPECT_EQ(tokenizer->encode("a a", false), (Ids{2}));
}

TEST(PretrainedTokenizerTest, ByteLevelPiecesRoundTripAnyText) {
  // Ġ stands for the space: byte 0x20 is the 33rd byte that moves, so it lands on 256 + 32 =
  // U+0120. Every merge result has to be in the vocabulary, so the steps on the way to "hello" and
  // "Ġworld" are listed too.
  Json data = tokenizerData(byteLevelVocab({"he", "ll", "hell", "hello", "Ġw", "or", "Ġwor", "ld", "Ġworld"}),
                            {"h e", "l l", "he ll", "hell o", "Ġ w", "o r", "Ġw or", "l d", "Ġwor ld"});
  data["pre_tokenizer"] = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}};
  data["decoder"] = {{"type", "ByteLevel"}};
  const auto tokenizer = build(data);

  const Ids ids = tokenizer->encode("hello world", false);
  EXPECT_EQ(tokensOf(*tokenizer, ids), (std::vector<std::string>{"hello", "Ġworld"}));
  // The length 8 is given because a string built from the bare literal would end at the NUL. Any
  // text can survive the round trip, since each of the 256 bytes has a token of its own.
  for (const std::string& text : std::vector<std::string>{"hello world", "São Paulo 你好 😀\n\t  x", std::string("nul\0byte", 8)})
    EXPECT_EQ(tokenizer->decode(tokenizer->encode(text, false), false), text);

  // Half of a character decodes to the replacement character, as the
  // reference does when text is decoded token by token.
  const Ids euro = tokenizer->encode("€", false);
  // The euro sign is the three bytes E2 82 AC and no merge joins them, so each is a token. The
  // assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(euro.size(), 3u);
  EXPECT_EQ(tokenizer->decode(Ids{euro[0]}, false), "\xEF\xBF\xBD");
  EXPECT_EQ(tokenizer->decode(Ids{euro[0], euro[1]}, false), "\xEF\xBF\xBD");
}

// One tokenizer is shared by four threads, whose results are compared with ids worked out
// beforehand on a single thread. Only encoding is exercised, so the data needs no decoder.
TEST(PretrainedTokenizerTest, ThreadsSharingATokenizerGetTheSameIds) {
  Json data = tokenizerData(byteLevelVocab({"he", "ll", "hell", "hello", "Ġw", "or", "Ġwor", "ld", "Ġworld"}),
                            {"h e", "l l", "he ll", "hell o", "Ġ w", "o r", "Ġw or", "l d", "Ġwor ld"});
  data["pre_tokenizer"] = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}};
  const auto tokenizer = build(data);
  std::vector<std::string> texts;
  // The number makes each text different while "hello" and " world" recur in all of them. Up to
  // four spaces before "hell" vary the whitespace as well.
  for (int i = 0; i < 300; ++i) texts.push_back("hello world " + std::to_string(i * 7919) + std::string(i % 5, ' ') + "hell");
  // Expected ids come from a separate tokenizer, so its cache plays no part.
  const auto single = build(data);
  std::vector<Ids> expected;
  for (const std::string& text : texts) expected.push_back(single->encode(text, false));

  // Each thread counts in its own element and only reads the other shared vectors, so the test
  // itself needs no lock.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  // The index t is captured by value because the loop changes it while earlier threads are still
  // running. Everything else is captured by reference and outlives the threads, which are joined
  // below.
  for (std::size_t t = 0; t < mismatches.size(); ++t)
    threads.emplace_back([&, t] {
      // Thread t steps through the texts with stride t + 1, so the threads are mostly on different
      // texts at the same moment: at i = 10 they encode texts 10, 20, 30 and 40. The modulo wraps
      // longer strides round to the start.
      for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < texts.size(); ++i)
          mismatches[t] += tokenizer->encode(texts[(i * (t + 1)) % texts.size()], false) != expected[(i * (t + 1)) % texts.size()];
    });
  for (std::thread& thread : threads) thread.join();
  // The counters are read only after the joins, when no thread can still be writing to them.
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// The text is treated as " hi hi", so the first word gives the same token as the second. Without
// the added space the first word would come out as h and i, since the only merges start with Ġ.
TEST(PretrainedTokenizerTest, ByteLevelAddsAPrefixSpaceWhenAsked) {
  Json data = tokenizerData(byteLevelVocab({"Ġh", "Ġhi"}), {"Ġ h", "Ġh i"});
  data["pre_tokenizer"] = {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"use_regex", true}};
  const auto tokenizer = build(data);
  EXPECT_EQ(tokensOf(*tokenizer, tokenizer->encode("hi hi", false)), (std::vector<std::string>{"Ġhi", "Ġhi"}));
}

TEST(PretrainedTokenizerTest, RepairsInvalidUtf8BeforeEncoding) {
  Json data = tokenizerData(byteLevelVocab({}), Json::array());
  data["pre_tokenizer"] = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}};
  const auto tokenizer = build(data);
  // The byte FF cannot occur in UTF-8 and is encoded as U+FFFD, the bytes EF BF BD. Had it been
  // passed on as it was, it would have found its own token and the ids would differ. The literals
  // are broken before "b" because b is a hexadecimal digit and would join the escape.
  EXPECT_EQ(tokenizer->encode("a\xFF" "b", false), tokenizer->encode("a\xEF\xBF\xBD" "b", false));
}

// A SentencePiece-style model: Metaspace pre-tokenisation, byte fallback, an
// unknown token, <s> added by the post-processor.
Json metaspaceData(const std::string& prependScheme) {
  Json vocab = {{"<unk>", 0}, {"<s>", 1}, {"</s>", 2}};
  for (int b = 0; b < 256; ++b) {
    // The name takes six characters and the terminating NUL, so eight bytes are enough.
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    // Byte tokens follow the three special ones in byte order: <0x00> is 3, <0xE4> is 3 + 228 =
    // 231 and <0xFF> is 258.
    vocab[name] = 3 + b;
  }
  // These take the ids from 259 on, which makes "▁hi" 266. They include the result of every merge
  // below.
  for (const char* token : {"▁", "h", "i", "t", "e", "r", "▁h", "▁hi", "th", "▁th", "er", "▁ther", "▁there", "é"})
    vocab[token] = static_cast<int>(vocab.size());
  // "▁there" is built in rank order: th, ▁th, er, ▁ther, ▁there. "▁hi" needs only the first two
  // merges.
  Json data = tokenizerData(vocab, {"▁ h", "▁h i", "t h", "▁ th", "e r", "▁th er", "▁ther e"});
  data["model"]["unk_token"] = "<unk>";
  data["model"]["byte_fallback"] = true;
  data["pre_tokenizer"] = {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", prependScheme}, {"split", true}};
  // The order matters. Replace turns ▁ into a space and ByteFallback turns byte tokens into text
  // while the tokens are still separate; Fuse then makes one string. Strip comes last so that it
  // removes one space from the start of the whole text, not one from each token, which would turn
  // "▁hi", "▁there" into "hithere".
  data["decoder"] = {{"type", "Sequence"},
                     {"decoders", {{{"type", "Replace"}, {"pattern", {{"String", "▁"}}}, {"content", " "}},
                                   {{"type", "ByteFallback"}},
                                   {{"type", "Fuse"}},
                                   {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 0}}}}};
  // The template puts <s> in front of the encoded text A. Nothing is placed after it, so </s>
  // appears only when the text spells it.
  data["post_processor"] = {{"type", "TemplateProcessing"},
                            {"single", {{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}},
                                        {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}},
                            {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", {1}}, {"tokens", {"<s>"}}}}}}};
  // Marking the three tokens as special is what lets decoding leave them out on request. As added
  // tokens they are also recognised when written in the text.
  data["added_tokens"] = {{{"id", 0}, {"content", "<unk>"}, {"special", true}},
                          {{"id", 1}, {"content", "<s>"}, {"special", true}},
                          {{"id", 2}, {"content", "</s>"}, {"special", true}}};
  return data;
}

TEST(PretrainedTokenizerTest, MetaspaceSplitsOnSpacesAndPrependsTheReplacement) {
  const auto tokenizer = build(metaspaceData("always"));
  const Ids ids = tokenizer->encode("hi there", true);
  EXPECT_EQ(tokensOf(*tokenizer, ids), (std::vector<std::string>{"<s>", "▁hi", "▁there"}));
  EXPECT_EQ(tokenizer->decode(ids, true), "hi there");
  // With <s> kept, the fused text starts with "<" and Strip finds no space to remove, so the space
  // before "hi" stays.
  EXPECT_EQ(tokenizer->decode(ids, false), "<s> hi there");
  EXPECT_EQ(tokensOf(*tokenizer, tokenizer->encode("hi", false)), (std::vector<std::string>{"▁hi"}));
}

// The added token cuts "hi</s>hi" into separate stretches. Only the one at the start of the text
// gets a ▁, so the second "hi" has no merge to use and falls into h and i. With the scheme
// "never", the ▁ before the second word in "hi hi" comes from the space itself.
TEST(PretrainedTokenizerTest, MetaspaceFirstSchemePrependsOnlyAtTheStartOfTheText) {
  const auto first = build(metaspaceData("first"));
  EXPECT_EQ(tokensOf(*first, first->encode("hi</s>hi", false)), (std::vector<std::string>{"▁hi", "</s>", "h", "i"}));
  const auto never = build(metaspaceData("never"));
  EXPECT_EQ(tokensOf(*never, never->encode("hi hi", false)), (std::vector<std::string>{"h", "i", "▁hi"}));
}

TEST(PretrainedTokenizerTest, ByteFallbackSpellsUnknownCharactersAsBytes) {
  const auto tokenizer = build(metaspaceData("always"));
  const Ids ids = tokenizer->encode("hi 你", false);
  // The text becomes "▁hi▁你" and is split before each ▁. The character 你 is not in the vocabulary,
  // so its UTF-8 bytes E4 BD A0 are looked up as three byte tokens.
  EXPECT_EQ(tokensOf(*tokenizer, ids), (std::vector<std::string>{"▁hi", "▁", "<0xE4>", "<0xBD>", "<0xA0>"}));
  // The lone "▁" decodes to the space between the words, and Strip removes only the one at the
  // front.
  EXPECT_EQ(tokenizer->decode(ids, false), "hi 你");
  // A run of byte tokens that is not valid UTF-8 gives one U+FFFD per byte.
  EXPECT_EQ(tokenizer->decode(Ids{ids[2], ids[3]}, false), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PretrainedTokenizerTest, UnknownCharactersFuseIntoOneUnknownTokenWhenAsked) {
  for (const bool fuse : {true, false}) {
    Json data = metaspaceData("never");
    // Byte fallback has to be off, because the vocabulary holds all 256 byte tokens and the
    // unknown token would never be needed.
    data["model"]["byte_fallback"] = false;
    data["model"]["fuse_unk"] = fuse;
    const auto tokenizer = build(data);
    EXPECT_EQ(tokensOf(*tokenizer, tokenizer->encode("h你好i", false)),
              fuse ? (std::vector<std::string>{"h", "<unk>", "i"}) : (std::vector<std::string>{"h", "<unk>", "<unk>", "i"}));
  }
}

// A model whose vocabulary holds whole pieces and skips merges, so each
// piece the pre-tokenizer makes comes out as one token.
Json pieceData(const std::vector<std::string>& pieces) {
  Json vocab = Json::object();
  // The ids are the positions in the list, which the tests rely on. The pieces must be distinct:
  // {"a", "a", "b"} would give both "a" and "b" the id 1.
  for (const std::string& piece : pieces) vocab[piece] = static_cast<int>(vocab.size());
  Json data = tokenizerData(vocab, Json::array());
  // A piece that is not in the vocabulary as a whole still comes out character by character, as
  // the merge list is empty. Several tests below use this to see the text one character at a time.
  data["model"]["ignore_merges"] = true;
  return data;
}

// All cases cut "a-b--c". The double dash tells the behaviours apart: with MergedWithPrevious the
// first dash joins "b" and the second, having no text before it, stands alone. MergedWithNext
// mirrors this. Inverting swaps matches and gaps, so Removed then keeps only the dashes.
TEST(PretrainedTokenizerTest, SplitBehavioursCutAsTheFormatDefines) {
  struct Case {
    std::string behavior;
    bool invert;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Removed", false, {"a", "b", "c"}},
      {"Isolated", false, {"a", "-", "b", "-", "-", "c"}},
      {"MergedWithPrevious", false, {"a-", "b-", "-", "c"}},
      {"MergedWithNext", false, {"a", "-b", "-", "-c"}},
      {"Contiguous", false, {"a", "-", "b", "--", "c"}},
      {"Removed", true, {"-", "-", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behavior + (c.invert ? " inverted" : ""));
    // Both "-" and "--" are listed, so that a joined pair of dashes and two single ones give
    // different tokens.
    Json data = pieceData({"a", "b", "c", "-", "a-", "b-", "-b", "-c", "--"});
    data["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"String", "-"}}}, {"behavior", c.behavior}, {"invert", c.invert}};
    const auto tokenizer = build(data);
    EXPECT_EQ(tokensOf(*tokenizer, tokenizer->encode("a-b--c", false)), c.expected);
  }
}

TEST(PretrainedTokenizerTest, RegexSplitUsesUnicodePropertiesAndCaseInsensitiveGroups) {
  // "42" is listed beside "4" and "2" so that a pattern taking several digits at once would show.
  // The digit branch takes no leading space, which is why the space before 42 is a piece of its
  // own.
  Json data = pieceData({"I", "'M", "'m", " fine", "42", "4", "2", " ", "!", "ção", " ação", "\n\n"});
  data["pre_tokenizer"] = {
      {"type", "Split"},
      {"pattern", {{"Regex", R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)"}}},
      {"behavior", "Isolated"},
      {"invert", false}};
  const auto tokenizer = build(data);
  EXPECT_EQ(tokensOf(*tokenizer, tokenizer->encode("I'M fine 42! ação\n\n", false)),
            (std::vector<std::string>{"I", "'M", " fine", " ", "4", "2", "!", " ação", "\n\n"}));
}

TEST(PretrainedTokenizerTest, LongWhitespaceRunsSplitWithoutExhaustingTheRegexStack) {
  Json data = tokenizerData(byteLevelVocab({}), Json::array());
  // The Split does all the cutting. The ByteLevel step after it has its own pattern turned off and
  // only respells the bytes, so that the vocabulary can hold them.
  data["pre_tokenizer"] = {
      {"type", "Sequence"},
      {"pretokenizers",
       {{{"type", "Split"},
         {"pattern", {{"Regex", R"( ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+|\p{L}+)"}}},
         {"behavior", "Isolated"},
         {"invert", false}},
        {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}}}};
  data["decoder"] = {{"type", "ByteLevel"}};
  const auto tokenizer = build(data);
  // The greedy \s+ first takes all 1,000,000 spaces, then gives one back because an "x" follows.
  // The cuts are therefore 999,999 spaces, one space and "x". A matcher that keeps state for each
  // repeated character needs room in proportion to the run.
  const std::string text = std::string(1'000'000, ' ') + "x";
  EXPECT_EQ(tokenizer->decode(tokenizer->encode(text, false), false), text);
}

TEST(PretrainedTokenizerTest, NormalizersRunInSequence) {
  const std::string normalized = "▁he\u0301llo▁world";
  std::vector<std::string> characters;
  // The vocabulary holds single characters, each once. It has U+0301 but no composed é, so a
  // missing decomposition would lose the letter and change the joined result.
  for (const std::string c : {"▁", "h", "e", "\u0301", "l", "o", "w", "r", "d"}) characters.push_back(c);
  Json data = pieceData(characters);
  // Each step works on the result of the one before. Strip has to come before Replace and Prepend:
  // otherwise the two leading spaces would turn into a ▁ of their own, or be shielded from Strip
  // by the prepended one.
  data["normalizer"] = {{"type", "Sequence"},
                        {"normalizers", {{{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}},
                                         {{"type", "NFD"}},
                                         {{"type", "Lowercase"}},
                                         {{"type", "Replace"}, {"pattern", {{"Regex", " +"}}}, {"content", "▁"}},
                                         {{"type", "Prepend"}, {"prepend", "▁"}}}}};
  const auto tokenizer = build(data);
  std::string joined;
  for (const std::string& token : tokensOf(*tokenizer, tokenizer->encode("  HÉllo   World \n", false))) joined += token;
  EXPECT_EQ(joined, normalized);
}

TEST(PretrainedTokenizerTest, NfcComposesBeforeTheModelSeesTheText) {
  // "c" and U+0327 are listed as well, so without composition the first letter would come out as
  // two tokens instead of one.
  Json data = pieceData({"ç", "ã", "o", "c", "\u0327"});
  data["normalizer"] = {{"type", "NFC"}};
  const auto tokenizer = build(data);
  EXPECT_EQ(tokensOf(*tokenizer, tokenizer->encode("c\u0327a\u0303o", false)), (std::vector<std::string>{"ç", "ã", "o"}));
}

TEST(PretrainedTokenizerTest, AddedTokensAreMatchedLongestFirstAndHonourTheirFlags) {
  Json data = pieceData({"a", "b", " ", "x"});
  // The ids start at 10, clear of the pieces' 0 to 3. In the cases below, lstrip and rstrip make a
  // token take in the spaces on that side, while "word" leaves the spaces around it as token 2.
  data["added_tokens"] = {
      {{"id", 10}, {"content", "<t>"}, {"special", true}},
      {{"id", 11}, {"content", "<tt>"}, {"special", true}},
      {{"id", 12}, {"content", "[L]"}, {"lstrip", true}},
      {{"id", 13}, {"content", "[R]"}, {"rstrip", true}},
      {{"id", 14}, {"content", "word"}, {"single_word", true}},
      {{"id", 15}, {"content", "AB"}, {"normalized", true}},
  };
  // This is what makes the "AB" case meaningful: the text becomes "xab" and still gives 3, 15,
  // where the model alone would give 3, 0, 1.
  data["normalizer"] = {{"type", "Lowercase"}};
  const auto tokenizer = build(data);
  struct Case {
    std::string text;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {"a<tt>b<t>", {0, 11, 1, 10}},
      {"a  [L]b", {0, 12, 1}},
      {"a[R]  b", {0, 13, 1}},
      {"a word b", {0, 2, 14, 2, 1}},
      // Inside a word "word" stays text, whose letters the model lacks and,
      // without an unknown token, drops.
      {"xwordx", {3, 3}},
      {"xAB", {3, 15}},  // matched after lower-casing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenizer->encode(c.text, false), c.expected);
  }
}

TEST(PretrainedTokenizerTest, DecodingSkipsSpecialTokensOnRequestAndIgnoresUnknownIds) {
  const auto tokenizer = build(metaspaceData("always"), {{"clean_up_tokenization_spaces", false}});
  // The last two ids belong to no token and must add nothing to the text. The second is looked up
  // by name, so the test does not depend on how the vocabulary is numbered.
  const Ids ids = {1, tokenizer->tokenToId("▁hi").value(), 2, 99999, -5};
  EXPECT_EQ(tokenizer->decode(ids, false), "<s> hi</s>");
  EXPECT_EQ(tokenizer->decode(ids, true), "hi");
  EXPECT_EQ(tokenizer->decode(Ids{}, false), "");
}

TEST(PretrainedTokenizerTest, CleansUpTokenizationSpacesUnlessTheConfigurationSaysNo) {
  const Json data = pieceData({"Hello", ".", "do", "n't"});
  // The ids are the positions in the list above. Joined with spaces they read "Hello . do n't";
  // the clean-up then removes the space before the full stop and before "n't".
  const Ids ids = {0, 1, 2, 3};
  // Without a decoder the tokens are joined with spaces.
  EXPECT_EQ(build(data, Json::object())->decode(ids, false), "Hello. don't");
  EXPECT_EQ(build(data, {{"clean_up_tokenization_spaces", true}})->decode(ids, false), "Hello. don't");
  EXPECT_EQ(build(data, {{"clean_up_tokenization_spaces", false}})->decode(ids, false), "Hello . do n't");
}

TEST(PretrainedTokenizerTest, PostProcessorAddsSpecialTokensOnlyWhenAsked) {
  const auto tokenizer = build(metaspaceData("always"));
  EXPECT_EQ(tokenizer->encode("hi", true).front(), 1);
  EXPECT_NE(tokenizer->encode("hi", false).front(), 1);
  // An empty text gives only <s>. Even with the scheme "always", no ▁ is prepended when there is
  // nothing to prepend it to.
  EXPECT_EQ(tokenizer->encode("", true), (Ids{1}));
}

TEST(PretrainedTokenizerTest, LooksUpTokensAndTheConfiguredSpecialTokens) {
  // A special token may be written as a plain string or as an object whose "content" holds it;
  // null means there is none.
  const Json config = {{"bos_token", "<s>"},
                       {"eos_token", {{"__type", "AddedToken"}, {"content", "</s>"}}},
                       {"unk_token", nullptr}};
  const auto tokenizer = build(metaspaceData("always"), config);
  EXPECT_EQ(tokenizer->bosToken(), "<s>");
  EXPECT_EQ(tokenizer->eosToken(), "</s>");
  // The answer follows the configuration alone: the model's own data does name "<unk>" as its
  // unknown token.
  EXPECT_EQ(tokenizer->unknownToken(), std::nullopt);
  EXPECT_EQ(tokenizer->tokenToId("</s>"), 2);
  EXPECT_EQ(tokenizer->tokenToId("▁there"), tokenizer->encode("there", false).front());
  EXPECT_EQ(tokenizer->tokenToId("missing"), std::nullopt);
  EXPECT_EQ(tokenizer->idToToken(1), "<s>");
  EXPECT_EQ(tokenizer->idToToken(100000), std::nullopt);
}

TEST(PretrainedTokenizerTest, RefusesWhatItDoesNotImplement) {
  struct Case {
    std::string where;
    Json value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"normalizer", {{"type", "BertNormalizer"}}, "The tokenizer's normalizer \"BertNormalizer\" is not supported."},
      {"pre_tokenizer", {{"type", "Whitespace"}}, "The tokenizer's pre-tokenizer \"Whitespace\" is not supported."},
      {"decoder", {{"type", "CTC"}}, "The tokenizer's decoder \"CTC\" is not supported."},
      {"post_processor", {{"type", "BertProcessing"}}, "The tokenizer's post-processor \"BertProcessing\" is not supported."},
      {"model", {{"type", "Unigram"}, {"vocab", Json::array()}}, "The tokenizer's model type \"Unigram\" is not supported."},
      {"pre_tokenizer",
       {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}},
       "The tokenizer's Split pre-tokenizer has a regular expression that cannot be used (U_REGEX_MISMATCHED_PAREN)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // Everything but the replaced component is valid, so the message can only come from that one.
    Json data = pieceData({"a"});
    data[c.where] = c.value;
    try {
      // The refusal has to come while the tokenizer is built, before any text is encoded. A
      // failure is added without leaving the test, so the remaining cases still run.
      build(data);
      ADD_FAILURE() << "built";
    } catch (const TokenizerError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(PretrainedTokenizerTest, RefusesMergesOfTokensOutsideTheVocabulary) {
  try {
    // Both halves are in the vocabulary but the joined "ab" is not, so the merge would produce a
    // token without an id.
    build(tokenizerData({{"a", 0}, {"b", 1}}, {"a b"}));
    FAIL() << "built";
  } catch (const TokenizerError& error) {
    EXPECT_STREQ(error.what(), "The tokenizer's merge list names \"ab\", which its vocabulary lacks.");
  }
}

}  // namespace
}  // namespace tovrin::lm
