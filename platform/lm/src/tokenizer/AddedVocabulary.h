// The added tokens of tokenizer.json ("added_tokens"), found in text before
// anything else runs so that normalisation and pre-tokenisation never cut
// them. Matching is leftmost-longest, like the reference implementation:
// tokens that are not "normalized" are matched on the raw text, the others on
// the normalised text, and their "lstrip", "rstrip" and "single_word" flags
// are honoured.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lm/Tokenizer.h"
#include "tokenizer/TextPattern.h"

namespace tovrin::lm::tokenizer {

class Normalizer;

struct AddedToken {
  std::string content;
  TokenId id = 0;
  bool special = false;
  bool lstrip = false;
  bool rstrip = false;
  bool singleWord = false;
  bool normalized = false;
};

// A stretch of text, or an added token (`token` >= 0, an index into the
// vocabulary's tokens).
struct TextSegment {
  Range range;
  std::int32_t token = -1;
};

class AddedVocabulary {
 public:
  // `normalizer` (may be null) spells the normalised tokens as they appear
  // in normalised text.
  AddedVocabulary(const nlohmann::json& addedTokens, const Normalizer* normalizer);

  // Cuts `text` into stretches and the tokens found in it. `normalizedText`
  // chooses the tokens matched on normalised text.
  void split(std::string_view text, bool normalizedText, std::vector<TextSegment>& out) const;
  bool hasNormalizedTokens() const { return normalized_.hasEntries(); }

  const std::vector<AddedToken>& tokens() const { return tokens_; }
  const AddedToken* find(std::string_view content) const;
  const AddedToken* find(TokenId id) const;

 private:
  // A byte trie that finds the longest entry starting at a position.
  class Trie {
   public:
    Trie();
    void insert(std::string_view key, std::int32_t value);
    bool hasEntries() const { return hasEntries_; }
    // The value of the longest entry that starts at `at`, or -1; sets `length`.
    std::int32_t longestAt(std::string_view text, std::size_t at, std::size_t& length) const;

   private:
    struct Node {
      std::vector<std::pair<unsigned char, std::int32_t>> children;  // sorted by byte
      std::int32_t value = -1;
    };
    std::int32_t child(std::int32_t node, unsigned char byte) const;
    std::vector<Node> nodes_;
    std::array<std::int32_t, 256> rootChildren_;
    bool hasEntries_ = false;
  };

  std::vector<AddedToken> tokens_;
  Trie raw_;
  Trie normalized_;
  std::unordered_map<std::string, std::int32_t> byContent_;
  std::unordered_map<TokenId, std::int32_t> byId_;
};

}  // namespace tovrin::lm::tokenizer
