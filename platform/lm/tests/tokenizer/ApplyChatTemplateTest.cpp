// Rendering the model's chat template and encoding the prompt.
#include <gtest/gtest.h>

#include "ByteLevelVocab.h"
#include "ReferenceTokenizer.h"
#include "lm/Tokenizer.h"

namespace tovrin::lm {
namespace {

// A byte-level model that spells any text, so the ids decode back to the
// rendered prompt exactly.
Json byteLevelData() {
  // With no merges, ordinary text is never joined into longer tokens. The post-processor puts <s>
  // in front of a sequence when encoding adds special tokens, which is what the first test needs
  // to detect a doubled start token.
  return {{"model", {{"type", "BPE"}, {"vocab", testing::byteLevelVocab()}, {"merges", Json::array()}}},
          {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
          {"decoder", {{"type", "ByteLevel"}}},
          {"post_processor", {{"type", "TemplateProcessing"},
                              {"single", {{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}},
                                          {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}},
                              {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", {300}}, {"tokens", {"<s>"}}}}}}}},
          {"added_tokens", {{{"id", 300}, {"content", "<s>"}, {"special", true}},
                            {{"id", 301}, {"content", "</s>"}, {"special", true}}}}};
}

TEST(ApplyChatTemplateTest, RendersMessagesWithTheSpecialTokensAndExtraContext) {
  // The template prints bos_token and eos_token from this configuration, so they must reach it
  // without the caller passing them. It writes "(quiet)" only if enable_thinking is defined and
  // false, which shows that the extra context arrives too.
  const Json config = {
      {"bos_token", "<s>"},
      {"eos_token", "</s>"},
      {"chat_template",
       "{{ bos_token }}{% for m in messages %}[{{ m.role }}]{{ m.content }}{{ eos_token }}{% endfor %}"
       "{% if add_generation_prompt %}[assistant]{% if enable_thinking is defined and not enable_thinking %}(quiet){% endif %}{% endif %}"}};
  const auto tokenizer = makePretrainedTokenizer(config, byteLevelData());
  const auto ids = tokenizer->applyChatTemplate({{"system", "Be brief."}, {"user", "Olá, 世界"}}, {{"enable_thinking", false}});
  // Passing false keeps the special tokens in the decoded text, so the whole prompt can be
  // compared, including the characters that take several bytes.
  EXPECT_EQ(tokenizer->decode(ids, false), "<s>[system]Be brief.</s>[user]Olá, 世界</s>[assistant](quiet)");
  // The template wrote <s> itself; encoding adds no second one.
  EXPECT_EQ(ids.front(), 300);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 300), 1);
}

TEST(ApplyChatTemplateTest, FailsWithoutATemplate) {
  // A tokenizer without a template can still be built; the error comes only when a template is
  // asked for.
  const auto tokenizer = makePretrainedTokenizer(Json::object(), byteLevelData());
  try {
    tokenizer->applyChatTemplate({{"user", "Hi"}}, Json::object());
    FAIL() << "rendered";
  } catch (const TokenizerError& error) {
    EXPECT_STREQ(error.what(), "The model's tokenizer configuration has no chat template.");
  }
}

TEST(ApplyChatTemplateTest, RealTemplatesGiveTheFamiliesPrompts) {
  const auto modules = testing::referenceModules();
  // Absent reference data fails the test with a message, so it cannot pass without having compared
  // anything.
  ASSERT_FALSE(modules.empty()) << testing::kMissingReference;
  struct Case {
    std::string family;
    std::string prompt;
  };
  // The two families treat the same messages differently: qwen3 gives the system text its own turn
  // and adds an empty think block, while gemma3 puts the system text at the head of the user's
  // turn and shows no trace of the thinking flag.
  const std::vector<Case> cases = {
      {"qwen3",
       "<|im_start|>system\nYou are helpful.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n"
       "<|im_start|>assistant\n<think>\n\n</think>\n\n"},
      {"gemma3", "<bos><start_of_turn>user\nYou are helpful.\n\nHi<end_of_turn>\n<start_of_turn>model\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    const auto folder = testing::referenceModelFolder(modules, c.family);
    const auto tokenizer = makePretrainedTokenizer(readTokenizerConfig(folder).value(), readTokenizerData(folder));
    const auto ids = tokenizer->applyChatTemplate({{"system", "You are helpful."}, {"user", "Hi"}}, {{"enable_thinking", false}});
    // The expected prompt already spells out its special tokens, so it is encoded without adding
    // any. Comparing ids as well as text shows that the markers became the same tokens, which
    // equal text alone would not prove.
    EXPECT_EQ(ids, tokenizer->encode(c.prompt, false));
    EXPECT_EQ(tokenizer->decode(ids, false), c.prompt);
  }
}

}  // namespace
}  // namespace tovrin::lm
