// The tokenizer against the reference JavaScript tokenizer, on the real
// tokenizer files of two model families: token ids for a varied text, the
// decoded whole, and every token decoded alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Unicode.h"
#include "lm/Tokenizer.h"
#include "ReferenceTokenizer.h"
#include "TemporaryFolder.h"

namespace tovrin::lm {
namespace {

using testing::referenceModelFolder;
using testing::referenceModules;

struct Family {
  // The name selects the model folder, is passed to the reference script and ends up in the test's
  // name, so it may hold only letters, digits and underscores.
  std::string name;
  std::vector<std::string> specialTokens;  // written into the texts
  // Tells what a round trip gives back: the text in NFC when true, the text unchanged when false.
  bool normalizesToNfc;
};

// GoogleTest prints a parameter through this operator and would otherwise show the raw bytes of
// the struct. It has to be in the struct's own namespace to be found.
std::ostream& operator<<(std::ostream& out, const Family& family) { return out << family.name; }

// Besides ordinary prose and code these hold the edge cases: empty text, long runs of one
// whitespace character, combining marks, emoji sequences and control characters. The last sample
// has beginnings of special tokens that are not complete and so must be encoded as plain text.
const std::vector<std::string> kSamples = {
    "",
    " ",
    "Hello, world! This is a plain English sentence, isn't it? I'm sure they'll say it's FINE; WE'RE done.",
    "Olá! A ação da população não é só sobre São Paulo: coração, pão, avô, avó, Ângela e Ênio.",
    "Ac\u0327a\u0303o decomposta: e\u0301 a\u0300 o\u0302 (combining marks).",
    "机器学习是人工智能的一个分支。我们今天去北京吃烤鸭,好吗?",
    "日本語のテキストとカタカナ、한국어 문장, русский текст, مرحبا بالعالم, नमस्ते दुनिया",
    "Emoji: 😀 👍🏽 👨‍👩‍👧‍👦 🇧🇷 🏳️‍🌈 ❤️ 🤖✨ 𝔘𝔫𝔦𝔠𝔬𝔡𝔢",
    "#include <vector>\nint main() {\n\tstd::vector<int> v{1, 2, 3};\n\tfor (auto& x : v) x *= 2;  // double\n\treturn 0;\n}\n",
    "def fib(n):\n    if n < 2:\n        return n\n    return fib(n - 1) + fib(n - 2)\n\nprint([fib(i) for i in range(10)])\n",
    "Numbers 1234567890, 3.14159, -42, 1e10, 0x1F, 2024-05-17 12:30:45 and ١٢٣ ٤٥٦.",
    "   leading spaces\ttabs\t\tand    runs     of   spaces   \n\n\n\nnewlines\r\nwindows\r\n\r\n  \n \n trailing   ",
    "\n",
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n",
    "                                                                          wide",
    "Control \u0001\u0002\u001f and vertical\u000btab, nbsp\u00a0here, ideographic\u3000space, line\u2028separator.",
    "<html><body><table><tr><td>cell</td></tr></table><b>bold</b></body></html>",
    "Partial markers: <|im <|im_start| |> <start_of <end_of_turn <think",
};

std::string joinedSamples() {
  std::string text;
  for (const std::string& sample : kSamples) text += sample + "\n";
  return text;
}

// Texts from a fixed seed, made of pieces that stress the pre-tokenizer and
// merges: words, scripts, emoji, whitespace runs, digits, punctuation,
// contractions and the family's special tokens.
std::vector<std::string> generatedTexts(const Family& family, int count) {
  std::vector<std::string> pieces = {
      "the", "The", " quick", "BROWN", "fox", " jumps", "über", "ação", "naïve", "你好", "世界", "こんにちは", "한국",
      "привет", "مرحبا", "😀", "👍🏽", "👨‍👩‍👧", "🇵🇹", "e\u0301", " ", "  ", "   ", "\t", "\n", "\n\n", "\r\n", " \n",
      "0", "7", "42", "2024", "3.5", ".", ",", "!", "?", "...", "'s", "'T", "'re", "'LL", "n't", "\"", "(", ")",
      "{", "}", "<", ">", "/", "\\", "-", "_", "=", "+", "*", "&", "#", "@", "~", "`", "|", "$", "%", "^", "\u00a0",
      "\u3000", "\u0007", "𝔘", "ℝ", "½", "²", "Ⅻ", "ﬁ", "Å", "ß", "ǅ", "<|im", "|>", "<b>", "</td>", "<unused5>"};
  // The family's tokens lengthen the list, so the same random numbers pick different pieces for
  // each family. Within a family the texts are the same on every run.
  pieces.insert(pieces.end(), family.specialTokens.begin(), family.specialTokens.end());
  // The generator is written out because the standard library's distributions may give different
  // values on different platforms. Unsigned arithmetic wraps round, so the overflow is well
  // defined.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so only the upper 31 are used.
    // The bound must not be zero.
    return (state >> 33) % bound;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string text;
    // The number of pieces is drawn once, from 0 to 39, so a text may also be empty.
    for (std::uint64_t n = next(40); n > 0; --n) text += pieces[next(pieces.size())];
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string describe(const Tokenizer& tokenizer, const std::vector<TokenId>& ids, std::size_t at) {
  std::string out;
  // Shows up to three tokens on each side: for at = 10, tokens 7 to 13. The check keeps the
  // unsigned subtraction from wrapping near the start. When one list is a prefix of the other, at
  // may equal the size, and then no token is marked.
  for (std::size_t i = at >= 3 ? at - 3 : 0; i < std::min(ids.size(), at + 4); ++i)
    out += (i == at ? " >" : " ") + std::to_string(ids[i]) + "=" + nlohmann::json(tokenizer.idToToken(ids[i]).value_or("?")).dump();
  return out;
}

// Within tovrin::lm the name testing means tovrin::lm::testing, so GoogleTest's namespace needs
// the leading colons.
class ReferenceTokenizerTest : public ::testing::TestWithParam<Family> {};

TEST_P(ReferenceTokenizerTest, AgreesWithTheReferenceOnIdsAndDecoding) {
  const Family& family = GetParam();
  const auto modules = referenceModules();
  // Reference files that have not been prepared make the test fail instead of being passed over
  // silently.
  ASSERT_FALSE(modules.empty()) << testing::kMissingReference;
  const auto folder = referenceModelFolder(modules, family.name);
  const auto config = readTokenizerConfig(folder);
  ASSERT_TRUE(config.has_value());
  const auto tokenizer = makePretrainedTokenizer(*config, readTokenizerData(folder));

  std::vector<std::string> texts = kSamples;
  // Each special token is placed directly against text, doubled, and between spaces, where taking
  // in neighbouring whitespace would show.
  for (const std::string& special : family.specialTokens)
    texts.push_back("Before" + special + "after " + special + "\n" + special + special + " spaced " + special + " ");
  const auto generated = generatedTexts(family, 400);
  texts.insert(texts.end(), generated.begin(), generated.end());
  std::string large;
  // Uses the first 40 of the 400 generated texts, so that count must not fall below 40. The result
  // is one long text in which the samples recur.
  for (int i = 0; i < 40; ++i) large += joinedSamples() + generated[static_cast<std::size_t>(i)];
  texts.push_back(large);

  tovrin::testing::TemporaryFolder scratch;
  const auto request = scratch / "request.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the script reads it.
  std::ofstream(request) << nlohmann::json{{"texts", texts}, {"addSpecialTokens", true}}.dump();
  // All texts go through one run of the script, and the answers are matched to them by position;
  // hence the size check that follows.
  const nlohmann::json reference = testing::runReference(modules, family.name, "encode", request);
  ASSERT_EQ(reference.size(), texts.size());

  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    // The text is escaped before it is cut, so control characters stay readable, and the long text
    // does not flood the report.
    SCOPED_TRACE("text " + std::to_string(t) + ": " + nlohmann::json(text).dump().substr(0, 400));
    const auto expected = reference[t]["ids"].get<std::vector<TokenId>>();
    const auto ids = tokenizer->encode(text, true);
    // The lists are compared by hand so that a difference prints only its surroundings, not
    // thousands of ids. Decoding is then skipped, since the reference's strings belong to other
    // ids.
    if (ids != expected) {
      std::size_t at = 0;
      while (at < ids.size() && at < expected.size() && ids[at] == expected[at]) ++at;
      ADD_FAILURE() << "first difference at token " << at << "\n  ours:     " << describe(*tokenizer, ids, at)
                    << "\n  expected: " << describe(*tokenizer, expected, at);
      continue;
    }
    EXPECT_EQ(tokenizer->decode(ids, false), reference[t]["decoded"].get<std::string>());
    // Decoding single tokens also covers those that hold only part of a character. The assertion
    // ends the test at the first mismatch, as one fault could repeat for very many tokens.
    for (std::size_t i = 0; i < ids.size(); ++i)
      ASSERT_EQ(tokenizer->decode(std::span(&ids[i], 1), false), reference[t]["tokens"][i].get<std::string>())
          << "token " << i << " (" << ids[i] << ")";
    // The round trip leaves out the added special tokens, so the text itself should come back. For
    // qwen3 a "c" followed by U+0327 returns as one composed letter, for gemma3 as it was written.
    const std::string original = family.normalizesToNfc ? foundation::nfc(text) : text;
    EXPECT_EQ(tokenizer->decode(tokenizer->encode(text, false), false), original);
  }
}

// The last argument names each instance after its family, so one family can be selected with a
// test filter.
INSTANTIATE_TEST_SUITE_P(RealTokenizerFiles, ReferenceTokenizerTest,
                         ::testing::Values(Family{"qwen3", {"<|im_start|>", "<|im_end|>", "<|endoftext|>", "<think>", "</think>", "<tool_call>"}, true},
                                           Family{"gemma3", {"<start_of_turn>", "<end_of_turn>", "<bos>", "<eos>", "<pad>", "<table>", "<unused0>", "[multimodal]"}, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tovrin::lm
