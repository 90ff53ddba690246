/*
 * Builds the trie by decoding each id alone, sorting the texts and splitting the sorted list
 * recursively by the next character. Nodes refer to runs of edges_ and tokens_ by index.
 */
#include "VocabularyTrie.h"

#include <algorithm>

namespace tovrin::text {
namespace {

bool isHeldText(const std::string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
  });
}

}  // namespace

VocabularyTrie::VocabularyTrie(const lm::Tokenizer& tokenizer, std::size_t vocabularySize)
    : texts_(vocabularySize) {
  std::vector<std::pair<std::string, lm::TokenId>> sorted;
  for (std::size_t i = 0; i < vocabularySize; ++i) {
    const auto id = static_cast<lm::TokenId>(i);
    if (!tokenizer.idToToken(id)) continue;
    std::string text = tokenizer.decode(std::vector<lm::TokenId>{id}, false);
    if (!isHeldText(text)) continue;
    texts_[i] = text;
    sorted.emplace_back(std::move(text), id);
  }
  // build() needs texts with a common prefix side by side. Equal texts are ordered by id and end
  // at the same node.
  std::sort(sorted.begin(), sorted.end());
  build(sorted, 0, sorted.size(), 0);
}

// Texts of [begin, end) share their first `depth` characters; those of
// exactly that length come first, as sorting puts a prefix before its
// extensions.
std::uint32_t VocabularyTrie::build(const std::vector<std::pair<std::string, lm::TokenId>>& sorted,
                                    std::size_t begin, std::size_t end, std::size_t depth) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.emplace_back();
  // Indexed afresh each time, as the recursion below grows nodes_ and would invalidate a
  // reference.
  nodes_[index].firstToken = static_cast<std::uint32_t>(tokens_.size());
  while (begin < end && sorted[begin].first.size() == depth) tokens_.push_back(sorted[begin++].second);
  nodes_[index].tokenCount = static_cast<std::uint32_t>(tokens_.size()) - nodes_[index].firstToken;

  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t i = begin; i < end;) {
    std::size_t j = i + 1;
    while (j < end && sorted[j].first[depth] == sorted[i].first[depth]) ++j;
    groups.emplace_back(i, j);
    i = j;
  }
  const auto firstEdge = static_cast<std::uint32_t>(edges_.size());
  nodes_[index].firstEdge = firstEdge;
  nodes_[index].edgeCount = static_cast<std::uint32_t>(groups.size());
  // This node's edges are reserved before the children add theirs, which keeps them contiguous.
  // For "a", "ab", "b" the root takes edges 0 and 1, and the node of "a" then takes edge 2.
  edges_.resize(edges_.size() + groups.size());
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const auto [groupBegin, groupEnd] = groups[k];
    const std::uint32_t child = build(sorted, groupBegin, groupEnd, depth + 1);
    edges_[firstEdge + k] = Edge{sorted[groupBegin].first[depth], child};
  }
  return index;
}

}  // namespace tovrin::text
