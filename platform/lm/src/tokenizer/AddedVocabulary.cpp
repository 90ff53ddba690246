/*
 * Builds the added-token list from JSON and cuts text around the tokens it finds. The constructor
 * gives each token an index into tokens_, and the tries, both lookup maps and the segments
 * produced by split all refer to tokens by that index. A token is filed in one of two tries, by
 * its raw or its normalised spelling, and split searches the one its caller selects. Segments are
 * half-open byte ranges appended in text order.
 */
#include "tokenizer/AddedVocabulary.h"

#include <algorithm>

#include "Utf8.h"
#include "foundation/Unicode.h"
#include "tokenizer/ConfigFields.h"
#include "tokenizer/Normalizer.h"

namespace tovrin::lm::tokenizer {
namespace {

bool isWordCharacter(char32_t c) {
  return c == U'_' || foundation::isLetter(c) || foundation::isDecimalDigit(c);
}

}  // namespace

// Node 0 is the root and is never anyone's child. Its children live in a flat array, so a position
// where no entry begins is rejected with one lookup.
AddedVocabulary::Trie::Trie() : nodes_(1) { rootChildren_.fill(-1); }

std::int32_t AddedVocabulary::Trie::child(std::int32_t node, unsigned char byte) const {
  if (node == 0) return rootChildren_[byte];
  const auto& children = nodes_[static_cast<std::size_t>(node)].children;
  auto it = std::lower_bound(children.begin(), children.end(), byte,
                             [](const auto& entry, unsigned char b) { return entry.first < b; });
  return it != children.end() && it->first == byte ? it->second : -1;
}

// Walks the key from the root, adding the nodes it lacks. Inserting the same key again overwrites
// its value, so the last one wins.
void AddedVocabulary::Trie::insert(std::string_view key, std::int32_t value) {
  std::int32_t node = 0;
  for (unsigned char byte : key) {
    std::int32_t next = child(node, byte);
    if (next < 0) {
      next = static_cast<std::int32_t>(nodes_.size());
      nodes_.emplace_back();
      if (node == 0) {
        rootChildren_[byte] = next;
      } else {
        // Taken only after emplace_back, which may reallocate nodes_ and would leave an earlier
        // reference dangling. Inserting at the lower bound keeps the children sorted for the
        // binary search in child.
        auto& children = nodes_[static_cast<std::size_t>(node)].children;
        auto it = std::lower_bound(children.begin(), children.end(), byte,
                                   [](const auto& entry, unsigned char b) { return entry.first < b; });
        children.insert(it, {byte, next});
      }
    }
    node = next;
  }
  nodes_[static_cast<std::size_t>(node)].value = value;
  hasEntries_ = true;
}

std::int32_t AddedVocabulary::Trie::longestAt(std::string_view text, std::size_t at, std::size_t& length) const {
  std::int32_t found = -1;
  std::int32_t node = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    node = child(node, static_cast<unsigned char>(text[i]));
    if (node < 0) break;
    // Keeps going after a hit, so a longer entry replaces a shorter one: with "<a" and "<a>"
    // stored, "<a>b" gives length 3. Without a hit, length is left untouched.
    if (const std::int32_t value = nodes_[static_cast<std::size_t>(node)].value; value >= 0) {
      found = value;
      length = i + 1 - at;
    }
  }
  return found;
}

AddedVocabulary::AddedVocabulary(const nlohmann::json& addedTokens, const Normalizer* normalizer) {
  // A null list passes and yields an empty vocabulary, since iterating over JSON null visits
  // nothing.
  if (!addedTokens.is_null() && !addedTokens.is_array())
    throw TokenizerError("The tokenizer's added tokens are not a list.");
  for (const nlohmann::json& entry : addedTokens) {
    const nlohmann::json& id = field(entry, "id");
    if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX)
      throw TokenizerError("The tokenizer has an added token without a valid id.");
    AddedToken token{requiredString(entry, "content", "added token"),
                     static_cast<TokenId>(id.get<std::int64_t>()),
                     flag(entry, "special", false),
                     flag(entry, "lstrip", false),
                     flag(entry, "rstrip", false),
                     flag(entry, "single_word", false),
                     flag(entry, "normalized", false)};
    if (token.content.empty()) continue;
    // The index the token will have once it is pushed at the end of the loop body. Skipped entries
    // must not consume one, or later indices would point at the wrong token.
    const auto index = static_cast<std::int32_t>(tokens_.size());
    if (token.normalized) {
      // Only the trie key is normalised; byContent_ still finds the token by its original content.
      std::string spelled = token.content;
      if (normalizer) normalizer->normalize(spelled);
      normalized_.insert(spelled, index);
    } else {
      raw_.insert(token.content, index);
    }
    byContent_[token.content] = index;
    byId_[token.id] = index;
    tokens_.push_back(std::move(token));
  }
}

const AddedToken* AddedVocabulary::find(std::string_view content) const {
  auto it = byContent_.find(std::string(content));
  return it == byContent_.end() ? nullptr : &tokens_[static_cast<std::size_t>(it->second)];
}

const AddedToken* AddedVocabulary::find(TokenId id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &tokens_[static_cast<std::size_t>(it->second)];
}

void AddedVocabulary::split(std::string_view text, bool normalizedText, std::vector<TextSegment>& out) const {
  const Trie& trie = normalizedText ? normalized_ : raw_;
  std::size_t done = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const std::int32_t index = trie.longestAt(text, at, length);
    if (index < 0) {
      // The skipped byte stays in the pending stretch, because done does not move.
      ++at;
      continue;
    }
    const AddedToken& token = tokens_[static_cast<std::size_t>(index)];
    std::size_t start = at;
    std::size_t stop = at + length;
    // Set before the word check, so a rejected match is passed over whole and the search resumes
    // behind it, while its bytes remain ordinary text.
    at = stop;
    if (token.singleWord) {
      // Neighbours are judged around the bare match, before any whitespace is absorbed. The start
      // or end of the text counts as a boundary.
      const bool wordBefore = start > 0 && isWordCharacter(utf8CodePointAt(text, utf8PreviousOffset(text, start)));
      const bool wordAfter = stop < text.size() && isWordCharacter(utf8CodePointAt(text, stop));
      if (wordBefore || wordAfter) continue;
    }
    if (token.lstrip) {
      // Stops at done, so whitespace already taken by the previous token is not claimed twice.
      // With both strip flags, "a  <x> b" gives the stretch 0-1, the token 1-7 and the stretch
      // 7-8.
      while (start > done) {
        const std::size_t previous = utf8PreviousOffset(text, start);
        if (!foundation::isWhitespace(utf8CodePointAt(text, previous))) break;
        start = previous;
      }
    }
    if (token.rstrip) {
      while (stop < text.size() && foundation::isWhitespace(utf8CodePointAt(text, stop)))
        stop += utf8SequenceLength(static_cast<unsigned char>(text[stop]));
    }
    if (done < start) out.push_back({{done, start}, -1});
    out.push_back({{start, stop}, index});
    done = at = stop;
  }
  if (done < text.size()) out.push_back({{done, text.size()}, -1});
}

}  // namespace tovrin::lm::tokenizer
