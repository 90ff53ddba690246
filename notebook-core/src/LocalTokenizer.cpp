/*
 * Gives the runtime a tokenizer of this library's own type by forwarding each call to the wrapped
 * one in base. Arguments and results pass through unchanged, and optional results stay empty when
 * base returns none. base must be set before the first call, since each method goes straight
 * through it.
 */
#include "notebookcore/LocalTokenizer.h"

namespace tovrin::notebookcore {

std::vector<lm::TokenId> LocalTokenizer::encode(std::string_view text,
                                                bool addSpecialTokens) const {
  return base->encode(text, addSpecialTokens);
}

std::string LocalTokenizer::decode(std::span<const lm::TokenId> ids,
                                   bool skipSpecialTokens) const {
  return base->decode(ids, skipSpecialTokens);
}

std::optional<lm::TokenId> LocalTokenizer::tokenToId(std::string_view token) const {
  return base->tokenToId(token);
}

std::optional<std::string> LocalTokenizer::idToToken(lm::TokenId id) const {
  return base->idToToken(id);
}

std::optional<std::string> LocalTokenizer::bosToken() const { return base->bosToken(); }

std::optional<std::string> LocalTokenizer::eosToken() const { return base->eosToken(); }

std::optional<std::string> LocalTokenizer::unknownToken() const { return base->unknownToken(); }

// The template and its rules come from base; extraContext is handed on as received.
std::vector<lm::TokenId> LocalTokenizer::applyChatTemplate(
    const std::vector<lm::ChatMessage>& messages, const lm::Json& extraContext) const {
  return base->applyChatTemplate(messages, extraContext);
}

}  // namespace tovrin::notebookcore
