// The BPE model of tokenizer.json: a vocabulary, merges ranked by their
// order, and the options real files use (byte fallback, an unknown token
// with fusing, subword prefix and word suffix, ignore_merges).
//
// Encoding a piece starts from one symbol per character (or per byte, for
// byte-level pieces) and repeatedly merges the adjacent pair of lowest rank,
// leftmost first, with a priority queue over a linked list of symbols, so a
// long piece costs O(n log n). Results for short pieces are cached.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lm/Tokenizer.h"

namespace tovrin::lm::tokenizer {

// Scratch space for encoding, kept by the caller for a whole text so that
// pieces reuse its memory.
struct BpeScratch {
  std::vector<TokenId> ids;
  std::vector<std::int32_t> previous;
  std::vector<std::int32_t> next;
  std::vector<std::int32_t> pairRank;  // of the pair starting at a symbol, -1 for none
  std::vector<TokenId> pairMerged;
  std::vector<std::uint64_t> queue;
  std::vector<TokenId> result;
};

class BpeModel {
 public:
  // `model` is tokenizer.json's "model" object. Throws TokenizerError when a
  // merge names a token the vocabulary lacks.
  explicit BpeModel(const nlohmann::json& model);

  std::optional<TokenId> tokenToId(std::string_view token) const;
  const std::string* idToToken(TokenId id) const;

  // Appends the ids of one piece. With `byteLevel`, the piece holds raw bytes
  // that each stand for their byte-level character.
  void encode(std::string_view piece, bool byteLevel, BpeScratch& scratch, std::vector<TokenId>& out) const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using StringMap = std::unordered_map<std::string, TokenId, StringHash, std::equal_to<>>;

  // Open addressing from a pair of ids to the merge's rank and result.
  class MergeTable {
   public:
    void reserve(std::size_t count);
    void insert(TokenId left, TokenId right, std::int32_t rank, TokenId merged);
    // Returns false when the pair does not merge.
    bool find(TokenId left, TokenId right, std::int32_t& rank, TokenId& merged) const;

   private:
    struct Slot {
      std::uint64_t key = kEmpty;
      std::int32_t rank = 0;
      TokenId merged = 0;
    };
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static std::uint64_t keyOf(TokenId left, TokenId right) {
      return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
    }
    std::size_t slotOf(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift_; }
    std::vector<Slot> slots_;
    int shift_ = 64;
  };

  std::optional<TokenId> characterId(std::string_view character) const;
  void initialSymbols(std::string_view piece, bool byteLevel, std::vector<TokenId>& ids) const;
  void pushUnknown(std::vector<TokenId>& ids, bool& lastWasUnknown) const;
  void merge(BpeScratch& scratch) const;

  StringMap vocab_;
  std::vector<std::string> tokens_;
  std::vector<bool> hasToken_;
  MergeTable merges_;
  // Ids of one-character tokens of the Basic Multilingual Plane by code
  // point (-1 for none), so that a piece's first symbols need no hashing.
  std::vector<TokenId> bmpCharacterIds_;
  std::int32_t byteLevelIds_[256];
  std::int32_t byteFallbackIds_[256];
  std::optional<TokenId> unknownId_;
  bool byteFallback_ = false;
  bool fuseUnknown_ = false;
  bool ignoreMerges_ = false;
  bool byteLevelDirect_ = false;
  std::string subwordPrefix_;
  std::string wordSuffix_;

  static constexpr std::size_t kMaxCachedPiece = 256;
  static constexpr std::size_t kMaxCacheEntries = 1 << 16;
  mutable std::mutex cacheMutex_;
  mutable std::unordered_map<std::string, std::vector<TokenId>, StringHash, std::equal_to<>> cache_;
};

}  // namespace tovrin::lm::tokenizer
