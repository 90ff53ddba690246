// The vocabulary of a model as a trie of the tokens' texts, for walking all
// tokens that may continue a reply at once: a walk follows a branch only
// while its characters are acceptable, so most of the vocabulary is never
// looked at.
//
// Only tokens whose text is non-empty printable ASCII (and tab, line feed,
// carriage return) are held; no JSON text needs any other.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lm/Tokenizer.h"

namespace tovrin::text {

class VocabularyTrie {
 public:
  // Reads the text of ids 0 … vocabularySize - 1 one token at a time.
  VocabularyTrie(const lm::Tokenizer& tokenizer, std::size_t vocabularySize);

  std::size_t vocabularySize() const { return texts_.size(); }

  // The text of a held token; empty for one that is not held.
  const std::string& text(lm::TokenId id) const { return texts_[static_cast<std::size_t>(id)]; }

  // Calls visit(id) for every held token whose every prefix `step` accepts.
  // `step(state, c)` advances a copy of the state by one character and says
  // whether it may go on.
  template <typename State, typename Step, typename Visit>
  void walk(const State& start, const Step& step, const Visit& visit) const {
    walkFrom(0, start, step, visit);
  }

 private:
  struct Node {
    std::uint32_t firstEdge = 0;
    std::uint32_t edgeCount = 0;
    std::uint32_t firstToken = 0;
    std::uint32_t tokenCount = 0;
  };
  struct Edge {
    char c;
    std::uint32_t child;
  };

  std::uint32_t build(const std::vector<std::pair<std::string, lm::TokenId>>& sorted, std::size_t begin,
                      std::size_t end, std::size_t depth);

  template <typename State, typename Step, typename Visit>
  void walkFrom(std::uint32_t index, const State& state, const Step& step, const Visit& visit) const {
    const Node& node = nodes_[index];
    for (std::uint32_t i = 0; i < node.tokenCount; ++i) visit(tokens_[node.firstToken + i]);
    for (std::uint32_t i = 0; i < node.edgeCount; ++i) {
      const Edge& edge = edges_[node.firstEdge + i];
      State next = state;
      if (step(next, edge.c)) walkFrom(edge.child, next, step, visit);
    }
  }

  std::vector<std::string> texts_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<lm::TokenId> tokens_;
};

}  // namespace tovrin::text
