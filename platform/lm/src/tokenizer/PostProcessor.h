// Post-processors of tokenizer.json: TemplateProcessing (its "single"
// template), ByteLevel (which changes no ids) and Sequence. They add the
// special tokens a model expects around an encoded text.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "lm/Tokenizer.h"

namespace tovrin::lm::tokenizer {

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  virtual void addSpecialTokens(std::vector<TokenId>& ids) const = 0;
};

// Null configuration gives nullptr; an unknown type throws TokenizerError.
std::unique_ptr<const PostProcessor> makePostProcessor(const nlohmann::json& config);

}  // namespace tovrin::lm::tokenizer
