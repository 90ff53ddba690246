/*
 * Turns pieces of text into token ids by byte-pair encoding. The constructor loads the vocabulary
 * first, then derives the lookup tables and the merge table from it. For a piece that is not
 * cached, encode has initialSymbols split it into starting ids, and merge then joins neighbouring
 * pairs in rank order. The working buffers belong to the caller's scratch object, while the cache
 * is shared between calls and touched only under its mutex.
 */
#include "tokenizer/BpeModel.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>

#include "Utf8.h"
#include "tokenizer/ByteLevel.h"
#include "tokenizer/ConfigFields.h"

namespace tovrin::lm::tokenizer {
namespace {

using Json = nlohmann::json;

std::string optionalString(const Json& model, const char* key) {
  const Json& value = field(model, key);
  return value.is_string() ? value.get<std::string>() : "";
}

TokenizerError unknownMergeToken(std::string_view token) {
  return TokenizerError("The tokenizer's merge list names \"" + std::string(token) +
                        "\", which its vocabulary lacks.");
}

}  // namespace

// Sizes the table to a power of two with at least half as many spare slots as entries, so the mask
// in insert and find works as a modulo and probing always reaches an empty slot. For 100 merges,
// 150 rounds up to 256 slots and shift_ becomes 56, leaving 8 bits of a 64-bit value. Must run
// before the first insert, and discards existing contents.
void BpeModel::MergeTable::reserve(std::size_t count) {
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, count + count / 2));
  slots_.assign(capacity, Slot{});
  shift_ = 64 - std::countr_zero(capacity);
}

void BpeModel::MergeTable::insert(TokenId left, TokenId right, std::int32_t rank, TokenId merged) {
  const std::uint64_t key = keyOf(left, right);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slotOf(key);; i = (i + 1) & mask) {
    if (slots_[i].key == kEmpty || slots_[i].key == key) {
      // A pair listed twice keeps its last rank, as the reference loader does.
      slots_[i] = Slot{key, rank, merged};
      return;
    }
  }
}

// Probes linearly from the pair's home slot, following the same path as insert. The first empty
// slot proves the pair absent; rank and merged are then left as they were.
bool BpeModel::MergeTable::find(TokenId left, TokenId right, std::int32_t& rank, TokenId& merged) const {
  const std::uint64_t key = keyOf(left, right);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slotOf(key);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.key == key) {
      rank = slot.rank;
      merged = slot.merged;
      return true;
    }
    if (slot.key == kEmpty) return false;
  }
}

BpeModel::BpeModel(const Json& model) {
  const Json& vocab = field(model, "vocab");
  if (!vocab.is_object()) throw TokenizerError("The tokenizer's BPE model has no vocabulary.");
  vocab_.reserve(vocab.size());
  for (const auto& [token, idValue] : vocab.items()) {
    if (!idValue.is_number_integer() || idValue.get<std::int64_t>() < 0 || idValue.get<std::int64_t>() > INT32_MAX)
      throw TokenizerError("The tokenizer's vocabulary has an invalid id for \"" + token + "\".");
    const auto id = static_cast<TokenId>(idValue.get<std::int64_t>());
    vocab_.emplace(token, id);
    // Ids may arrive in any order and leave gaps. With only ids 0 and 5, tokens_ has six entries
    // and hasToken_ marks 1 to 4 as unused, which idToToken reports as null.
    if (static_cast<std::size_t>(id) >= tokens_.size()) {
      tokens_.resize(static_cast<std::size_t>(id) + 1);
      hasToken_.resize(static_cast<std::size_t>(id) + 1);
    }
    tokens_[static_cast<std::size_t>(id)] = token;
    hasToken_[static_cast<std::size_t>(id)] = true;
  }

  subwordPrefix_ = optionalString(model, "continuing_subword_prefix");
  wordSuffix_ = optionalString(model, "end_of_word_suffix");
  byteFallback_ = flag(model, "byte_fallback", false);
  fuseUnknown_ = flag(model, "fuse_unk", false);
  ignoreMerges_ = flag(model, "ignore_merges", false);
  if (const std::string unknown = optionalString(model, "unk_token"); !unknown.empty()) {
    unknownId_ = tokenToId(unknown);
    if (!unknownId_) throw TokenizerError("The tokenizer's unknown token \"" + unknown + "\" is not in its vocabulary.");
  }

  // Bytes can map straight to ids only if symbols carry no prefix or suffix and the vocabulary has
  // a token for each of the 256 byte characters. The loop below clears the flag at the first one
  // missing, so byteLevelIds_ holds no -1 wherever the flag is set.
  byteLevelDirect_ = subwordPrefix_.empty() && wordSuffix_.empty();
  for (int b = 0; b < 256; ++b) {
    std::string character;
    appendUtf8(character, byteLevelCharacter(static_cast<unsigned char>(b)));
    byteLevelIds_[b] = tokenToId(character).value_or(-1);
    byteLevelDirect_ = byteLevelDirect_ && byteLevelIds_[b] >= 0;
    char fallback[8];
    // Spells the fallback token with two uppercase hex digits: byte 10 is looked up as "<0x0A>".
    std::snprintf(fallback, sizeof fallback, "<0x%02X>", b);
    byteFallbackIds_[b] = tokenToId(fallback).value_or(-1);
  }

  // Direct table for single-character tokens of up to three UTF-8 bytes, whose code points all lie
  // below 0x10000. Four-byte characters go through vocab_ in characterId instead.
  bmpCharacterIds_.assign(0x10000, -1);
  for (const auto& [token, id] : vocab_)
    if (!token.empty() && utf8SequenceLength(static_cast<unsigned char>(token[0])) == token.size() && token.size() < 4)
      bmpCharacterIds_[utf8CodePointAt(token, 0)] = id;

  const Json& merges = field(model, "merges");
  if (!merges.is_array() && !merges.is_null()) throw TokenizerError("The tokenizer's merge list is not a list.");
  // A missing merge list is null, which has size 0 and skips the loop, leaving a table in which
  // every lookup fails.
  merges_.reserve(merges.size());
  std::int32_t rank = 0;
  std::string merged;
  for (const Json& merge : merges) {
    std::string_view left;
    std::string_view right;
    if (merge.is_string()) {
      // The older form writes a merge as the two tokens joined by one space.
      const std::string& text = merge.get_ref<const std::string&>();
      // Splits at the first space, so "a b" gives "a" and "b". Both views point into the JSON
      // text, which outlives this iteration.
      const std::size_t space = text.find(' ');
      if (space == std::string::npos) throw TokenizerError("The tokenizer's merge \"" + text + "\" is not a pair.");
      left = std::string_view(text).substr(0, space);
      right = std::string_view(text).substr(space + 1);
    } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
      left = merge[0].get_ref<const std::string&>();
      right = merge[1].get_ref<const std::string&>();
    } else {
      throw TokenizerError("The tokenizer's merge list holds an entry that is not a pair.");
    }
    const auto leftId = tokenToId(left);
    if (!leftId) throw unknownMergeToken(left);
    const auto rightId = tokenToId(right);
    if (!rightId) throw unknownMergeToken(right);
    merged.assign(left);
    // A continuing token loses its prefix when it is joined to the one before: with prefix "##",
    // "un" and "##able" make "unable". The result must itself be in the vocabulary.
    merged += right.starts_with(subwordPrefix_) ? right.substr(subwordPrefix_.size()) : right;
    const auto mergedId = tokenToId(merged);
    if (!mergedId) throw unknownMergeToken(merged);
    // The rank is the position in the list, so earlier merges take precedence and no two pairs
    // share a rank. The stale-entry check in merge relies on that.
    merges_.insert(*leftId, *rightId, rank++, *mergedId);
  }
}

std::optional<TokenId> BpeModel::tokenToId(std::string_view token) const {
  auto it = vocab_.find(token);
  if (it == vocab_.end()) return std::nullopt;
  return it->second;
}

const std::string* BpeModel::idToToken(TokenId id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= tokens_.size() || !hasToken_[static_cast<std::size_t>(id)])
    return nullptr;
  return &tokens_[static_cast<std::size_t>(id)];
}

void BpeModel::encode(std::string_view piece, bool byteLevel, BpeScratch& scratch, std::vector<TokenId>& out) const {
  if (piece.empty()) return;
  // A lone byte needs neither merges nor the cache; single digits, spaces
  // and punctuation are a good share of all pieces.
  if (byteLevel && byteLevelDirect_ && !ignoreMerges_ && piece.size() == 1) {
    out.push_back(byteLevelIds_[static_cast<unsigned char>(piece[0])]);
    return;
  }
  // Kept as the cache key, because piece may be redirected below to its byte-level spelling.
  const std::string_view original = piece;
  const bool cacheable = piece.size() <= kMaxCachedPiece;
  if (cacheable) {
    std::lock_guard lock(cacheMutex_);
    if (auto it = cache_.find(piece); it != cache_.end()) {
      // Copied while the lock is held, since another thread may clear the cache as soon as it is
      // released.
      out.insert(out.end(), it->second.begin(), it->second.end());
      return;
    }
  }

  std::string spelled;
  // Without a direct byte table, or when whole pieces are looked up, the bytes are respelled as
  // byte-level characters, and the rest treats the piece as ordinary text.
  if (byteLevel && (!byteLevelDirect_ || ignoreMerges_)) {
    spelled = toByteLevel(piece);
    piece = spelled;
    byteLevel = false;
  }
  std::optional<TokenId> whole;
  // With merges ignored, a piece found whole in the vocabulary becomes that one token; a piece
  // that is not found still goes through the merges.
  if (ignoreMerges_) whole = tokenToId(piece);
  if (whole) {
    scratch.result.assign(1, *whole);
  } else {
    initialSymbols(piece, byteLevel, scratch.ids);
    merge(scratch);
  }
  out.insert(out.end(), scratch.result.begin(), scratch.result.end());

  if (cacheable) {
    // The lock was free during the merge, so another thread may have stored the same piece
    // meanwhile; emplace then keeps the existing entry.
    std::lock_guard lock(cacheMutex_);
    // A full cache starts over: cheap, and a text's common pieces return fast.
    if (cache_.size() >= kMaxCacheEntries) cache_.clear();
    cache_.emplace(std::string(original), scratch.result);
  }
}

void BpeModel::pushUnknown(std::vector<TokenId>& ids, bool& lastWasUnknown) const {
  if (!unknownId_) return;  // Without an unknown token the character is dropped.
  // With fusing on, a run of three unknown characters yields one unknown id; with it off, three.
  if (!(fuseUnknown_ && lastWasUnknown)) ids.push_back(*unknownId_);
  lastWasUnknown = true;
}

std::optional<TokenId> BpeModel::characterId(std::string_view character) const {
  if (character.size() < 4) {
    const TokenId id = bmpCharacterIds_[utf8CodePointAt(character, 0)];
    return id >= 0 ? std::optional<TokenId>(id) : std::nullopt;
  }
  return tokenToId(character);
}

// Fills ids with one symbol per byte or character, trying the vocabulary first, then the byte
// fallback, then the unknown token. Any known symbol in between ends a run of unknowns.
void BpeModel::initialSymbols(std::string_view piece, bool byteLevel, std::vector<TokenId>& ids) const {
  ids.clear();
  if (byteLevel) {
    for (unsigned char b : piece) ids.push_back(byteLevelIds_[b]);
    return;
  }
  bool lastWasUnknown = false;
  std::string decorated;
  for (std::size_t at = 0; at < piece.size();) {
    const std::size_t length = utf8SequenceLength(static_cast<unsigned char>(piece[at]));
    const std::string_view character = piece.substr(at, length);
    std::optional<TokenId> id;
    if (subwordPrefix_.empty() && wordSuffix_.empty()) {
      id = characterId(character);
    } else {
      // Every character but the first gets the prefix, and the last gets the suffix: with "##" and
      // "</w>", "ab" becomes "a" and "##b</w>".
      decorated.assign(at > 0 ? subwordPrefix_ : "");
      decorated += character;
      if (at + length == piece.size()) decorated += wordSuffix_;
      id = tokenToId(decorated);
    }
    at += length;
    if (id) {
      ids.push_back(*id);
      lastWasUnknown = false;
      continue;
    }
    // All or nothing: a three-byte character becomes three byte tokens only if each byte has one,
    // so no character is half encoded.
    if (byteFallback_ && std::all_of(character.begin(), character.end(),
                                     [&](char c) { return byteFallbackIds_[static_cast<unsigned char>(c)] >= 0; })) {
      for (char c : character) ids.push_back(byteFallbackIds_[static_cast<unsigned char>(c)]);
      lastWasUnknown = false;
      continue;
    }
    pushUnknown(ids, lastWasUnknown);
  }
}

// Joins pairs by lowest rank using a doubly linked list over the positions in ids, where -1 in
// previous or next marks an end. A merge keeps the left position and sets the right id to -1. If
// "b c" has rank 0 and "a b" rank 1, "a b c" first becomes "a bc"; the queued "a b" entry then no
// longer matches position 0 and is skipped. Overwrites scratch.ids and leaves the answer in
// scratch.result.
void BpeModel::merge(BpeScratch& scratch) const {
  auto& ids = scratch.ids;
  auto& result = scratch.result;
  const auto count = static_cast<std::int32_t>(ids.size());
  if (count <= 1) {
    result = ids;
    return;
  }
  auto& previous = scratch.previous;
  auto& next = scratch.next;
  auto& pairRank = scratch.pairRank;
  auto& pairMerged = scratch.pairMerged;
  auto& queue = scratch.queue;
  previous.resize(ids.size());
  next.resize(ids.size());
  pairRank.resize(ids.size());
  pairMerged.resize(ids.size());
  queue.clear();
  // Every symbol remembers the rank of the pair it starts, refreshed whenever
  // that pair changes. Queue entries are (rank << 32 | position): the lowest
  // rank first, then the leftmost position; an entry whose rank no longer
  // matches its symbol's pair went stale and is skipped.
  const auto refresh = [&](std::int32_t position) {
    std::int32_t rank = -1;
    // The rank is reset because a failed lookup does not set it. pairMerged is then out of date,
    // but is read only when a queued rank matches.
    if (next[position] < 0 || !merges_.find(ids[position], ids[next[position]], rank, pairMerged[position])) rank = -1;
    pairRank[position] = rank;
    if (rank >= 0) queue.push_back((static_cast<std::uint64_t>(rank) << 32) | static_cast<std::uint32_t>(position));
  };
  for (std::int32_t i = 0; i < count; ++i) {
    previous[i] = i - 1;
    next[i] = i + 1 < count ? i + 1 : -1;
  }
  for (std::int32_t i = 0; i < count; ++i) refresh(i);
  // The initial refreshes only append, so the heap is built once here; std::greater puts the
  // smallest key on top.
  std::make_heap(queue.begin(), queue.end(), std::greater<>());

  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), std::greater<>());
    const std::uint64_t key = queue.back();
    queue.pop_back();
    const auto position = static_cast<std::int32_t>(key & 0xFFFFFFFFu);
    // The id check is needed as well as the rank check, because an absorbed symbol keeps its old
    // pairRank. A matching rank also guarantees that a right neighbour exists.
    if (ids[position] < 0 || pairRank[position] != static_cast<std::int32_t>(key >> 32)) continue;
    const std::int32_t right = next[position];
    ids[position] = pairMerged[position];
    ids[right] = -1;
    next[position] = next[right];
    if (next[right] >= 0) previous[next[right]] = position;
    // Only two pairs can have changed: the one ending in the merged symbol and the one starting
    // with it.
    for (const std::int32_t changed : {previous[position], position}) {
      if (changed < 0) continue;
      const std::size_t before = queue.size();
      refresh(changed);
      // refresh adds an entry only if the new pair has a merge; pushing without one would disturb
      // the heap for nothing.
      if (queue.size() > before) std::push_heap(queue.begin(), queue.end(), std::greater<>());
    }
  }

  result.clear();
  // Position 0 has no left neighbour to absorb it, so it always survives and starts the chain.
  for (std::int32_t i = 0; i >= 0; i = next[i]) result.push_back(ids[i]);
}

}  // namespace tovrin::lm::tokenizer
