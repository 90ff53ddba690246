// The runtime's tokenizer: forwards each tokenizer operation to the
// tokenizer library's tokenizer built from a model folder
// (LocalTokenizerLoader), results and failures unchanged.
#pragma once

#include <memory>

#include "lm/Tokenizer.h"

namespace tovrin::notebookcore {

class LocalTokenizer final : public lm::Tokenizer {
 public:
  explicit LocalTokenizer(std::shared_ptr<const lm::Tokenizer> base) : base(std::move(base)) {}

  std::vector<lm::TokenId> encode(std::string_view text, bool addSpecialTokens) const override;
  std::string decode(std::span<const lm::TokenId> ids, bool skipSpecialTokens) const override;
  std::optional<lm::TokenId> tokenToId(std::string_view token) const override;
  std::optional<std::string> idToToken(lm::TokenId id) const override;
  std::optional<std::string> bosToken() const override;
  std::optional<std::string> eosToken() const override;
  std::optional<std::string> unknownToken() const override;
  std::vector<lm::TokenId> applyChatTemplate(const std::vector<lm::ChatMessage>& messages,
                                             const lm::Json& extraContext) const override;

  const std::shared_ptr<const lm::Tokenizer> base;
};

}  // namespace tovrin::notebookcore
