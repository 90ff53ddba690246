// The token filter that keeps a reply a JSON value of a schema while it is
// generated: at each step only the tokens whose text keeps the reply a
// valid beginning of such a value may be sampled, and the reply may end
// only once the value is complete.
#pragma once

#include <memory>
#include <mutex>

#include "SchemaMatcher.h"
#include "VocabularyTrie.h"
#include "lm/TokenFilter.h"

namespace tovrin::text {

// The trie of the last vocabulary asked for, built once and shared by the
// filters of one model.
class VocabularyCache {
 public:
  std::shared_ptr<const VocabularyTrie> trieFor(const lm::Tokenizer& tokenizer, std::size_t vocabularySize);

 private:
  std::mutex mutex_;
  const lm::Tokenizer* tokenizer_ = nullptr;
  std::shared_ptr<const VocabularyTrie> trie_;
};

class SchemaTokenFilter final : public lm::TokenFilter {
 public:
  SchemaTokenFilter(std::shared_ptr<const GenerationSchema> schema, std::shared_ptr<VocabularyCache> vocabulary);

  std::unique_ptr<lm::TokenFilterRun> start(const lm::Tokenizer& tokenizer) const override;

 private:
  SchemaMatcher matcher_;
  std::shared_ptr<VocabularyCache> vocabulary_;
};

}  // namespace tovrin::text
