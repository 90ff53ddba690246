// A token filter restricts what a reply may be made of, step by step, and
// decides where it may end; the engine keeps padding ids out whatever the
// filter allows.
#include <gtest/gtest.h>

#include "TemporaryFolder.h"
#include "TinyModels.h"
#include "lm/Runtime.h"

namespace tovrin::lm {
namespace {

using testing::kTinyTurnEnd;

// Allows the bytes of `text` one after another (and every padding id),
// then only the end of the reply. Records what it was told.
class SpellingFilter final : public TokenFilter {
 public:
  explicit SpellingFilter(std::string text) : text_(std::move(text)) {}

  struct Run final : TokenFilterRun {
    Run(const SpellingFilter& owner) : owner(owner) {}
    bool next(std::vector<bool>& allowed) override {
      if (position < owner.text_.size()) allowed[static_cast<unsigned char>(owner.text_[position])] = true;
      for (std::size_t id = testing::kTinyDefinedTokens; id < allowed.size(); ++id) allowed[id] = true;
      allowed[kTinyTurnEnd] = true;  // the engine decides end tokens itself
      return position == owner.text_.size();
    }
    void accept(TokenId token) override {
      accepted.push_back(token);
      ++position;
    }
    const SpellingFilter& owner;
    std::size_t position = 0;
    std::vector<TokenId> accepted;
  };

  std::unique_ptr<TokenFilterRun> start(const Tokenizer&) const override { return std::make_unique<Run>(*this); }

 private:
  std::string text_;
};

TEST(TokenFilterTest, TheReplyIsWhatTheFilterAllows) {
  tovrin::testing::TemporaryFolder folder;
  testing::writeTinyModel(testing::TinyArchitecture::Qwen35, folder.path());
  const auto container = sharedRuntime().load(folder.path(), testing::loadTinyTokenizer, {});
  GenerateParameters parameters;
  parameters.maxTokens = 50;
  parameters.seed = 3;
  parameters.tokenFilter = std::make_shared<SpellingFilter>("{\"ok\":1}");
  for (const float temperature : {0.0f, 1.0f}) {
    parameters.temperature = temperature;
    EXPECT_EQ(ChatSession(container, "", parameters, Json::object()).respond("Hi", {}), "{\"ok\":1}");
  }
  // Cut short by the reply limit, the reply is what was allowed so far.
  parameters.maxTokens = 3;
  EXPECT_EQ(ChatSession(container, "", parameters, Json::object()).respond("Hi", {}), "{\"o");
}

}  // namespace
}  // namespace tovrin::lm
