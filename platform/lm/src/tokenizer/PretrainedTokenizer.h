// The tokenizer built from a model folder's Hugging Face files: the
// pipeline of tokenizer.json (added tokens, normalizer, pre-tokenizer, BPE
// model, post-processor, decoder) and the special tokens and chat template
// of tokenizer_config.json.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lm/Tokenizer.h"
#include "tokenizer/AddedVocabulary.h"
#include "tokenizer/BpeModel.h"
#include "tokenizer/Decoder.h"
#include "tokenizer/Normalizer.h"
#include "tokenizer/PostProcessor.h"
#include "tokenizer/PreTokenizer.h"

namespace tovrin::lm::tokenizer {

class PretrainedTokenizer final : public Tokenizer {
 public:
  // Throws TokenizerError for what it cannot build.
  PretrainedTokenizer(const Json& config, const Json& data);

  std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens) const override;
  std::string decode(std::span<const TokenId> ids, bool skipSpecialTokens) const override;
  std::optional<TokenId> tokenToId(std::string_view token) const override;
  std::optional<std::string> idToToken(TokenId id) const override;
  std::optional<std::string> bosToken() const override { return bosToken_; }
  std::optional<std::string> eosToken() const override { return eosToken_; }
  std::optional<std::string> unknownToken() const override { return unknownToken_; }
  std::vector<TokenId> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                         const Json& extraContext) const override;

 private:
  struct EncodeState;
  void encodeStretch(std::string text, bool atTextStart, EncodeState& state) const;
  void encodePieces(std::string text, bool atTextStart, EncodeState& state) const;

  std::unique_ptr<const Normalizer> normalizer_;
  std::unique_ptr<const PreTokenizer> preTokenizer_;
  std::unique_ptr<const BpeModel> model_;
  std::unique_ptr<const PostProcessor> postProcessor_;
  std::unique_ptr<const Decoder> decoder_;
  std::unique_ptr<const AddedVocabulary> added_;
  bool byteLevel_ = false;
  bool cleanUpTokenizationSpaces_ = true;
  std::optional<std::string> bosToken_;
  std::optional<std::string> eosToken_;
  std::optional<std::string> unknownToken_;
  std::optional<std::string> chatTemplate_;
};

}  // namespace tovrin::lm::tokenizer
