/*
 * Adds fixed special tokens around a list of encoded ids, as the post-processor part of
 * tokenizer.json describes. The template is read and checked once, at construction, which leaves
 * two insertions to do per text. In a Sequence each step works on the ids that the step before has
 * already extended, so a later template wraps around an earlier one.
 */
#include "tokenizer/PostProcessor.h"

#include "tokenizer/ConfigFields.h"

namespace tovrin::lm::tokenizer {
namespace {

using Json = nlohmann::json;

// The "single" template: special tokens before and after the sequence.
class TemplateProcessing final : public PostProcessor {
 public:
  explicit TemplateProcessing(const Json& config) {
    // Special tokens listed before the Sequence item go to prefix_, later ones to suffix_. With
    // "<s>" as id 1 before it and "</s>" as id 2 after it, the ids 7, 8 become 1, 7, 8, 2.
    bool sequenceSeen = false;
    for (const Json& item : field(config, "single")) {
      if (item.contains("Sequence")) {
        sequenceSeen = true;
        continue;
      }
      const Json& special = field(item, "SpecialToken");
      const std::string name = requiredString(special, "id", "TemplateProcessing special token");
      // field gives a null value for a missing key, so a gap at any level of this chain ends in
      // the one check below.
      const Json& ids = field(field(field(config, "special_tokens"), name.c_str()), "ids");
      if (!ids.is_array() || ids.empty())
        throw TokenizerError("The tokenizer's TemplateProcessing lacks the ids of \"" + name + "\".");
      auto& target = sequenceSeen ? suffix_ : prefix_;
      // One special token may stand for several ids, which are kept in their listed order.
      for (const Json& id : ids) {
        if (!id.is_number_integer()) throw TokenizerError("The tokenizer's TemplateProcessing has an invalid id.");
        target.push_back(id.get<TokenId>());
      }
    }
  }

  void addSpecialTokens(std::vector<TokenId>& ids) const override {
    ids.insert(ids.begin(), prefix_.begin(), prefix_.end());
    ids.insert(ids.end(), suffix_.begin(), suffix_.end());
  }

 private:
  std::vector<TokenId> prefix_;
  std::vector<TokenId> suffix_;
};

// A ByteLevel post-processor changes no ids, so it is accepted as a step that does nothing, where
// an unknown type would throw.
class NoSpecialTokens final : public PostProcessor {
 public:
  void addSpecialTokens(std::vector<TokenId>&) const override {}
};

class SequenceProcessing final : public PostProcessor {
 public:
  explicit SequenceProcessing(std::vector<std::unique_ptr<const PostProcessor>> steps) : steps_(std::move(steps)) {}
  void addSpecialTokens(std::vector<TokenId>& ids) const override {
    for (const auto& step : steps_) step->addSpecialTokens(ids);
  }

 private:
  std::vector<std::unique_ptr<const PostProcessor>> steps_;
};

}  // namespace

std::unique_ptr<const PostProcessor> makePostProcessor(const Json& config) {
  if (config.is_null()) return nullptr;
  const std::string type = componentType(config);
  if (type == "TemplateProcessing") return std::make_unique<TemplateProcessing>(config);
  if (type == "ByteLevel") return std::make_unique<NoSpecialTokens>();
  if (type == "Sequence") return std::make_unique<SequenceProcessing>(sequenceSteps(config, "processors", makePostProcessor));
  throw TokenizerError("The tokenizer's post-processor \"" + type + "\" is not supported.");
}

}  // namespace tovrin::lm::tokenizer
