/*
 * Turns a schema matcher into a per-token mask while a reply is generated. A run keeps the matcher
 * state of the text accepted so far: next() marks the tokens that can follow it, and accept()
 * moves it on by the chosen one, so next() has to come first. The trie comes from a cache shared
 * between runs.
 */
#include "SchemaTokenFilter.h"

#include <utility>

namespace tovrin::text {
namespace {

class SchemaFilterRun final : public lm::TokenFilterRun {
 public:
  SchemaFilterRun(const SchemaMatcher& matcher, const lm::Tokenizer& tokenizer,
                  std::shared_ptr<VocabularyCache> vocabulary)
      : matcher_(matcher), tokenizer_(tokenizer), vocabulary_(std::move(vocabulary)), state_(matcher.start()) {}

  bool next(std::vector<bool>& allowed) override {
    if (!trie_ || trie_->vocabularySize() != allowed.size()) trie_ = vocabulary_->trieFor(tokenizer_, allowed.size());
    // The walk tries characters on copies, so state_ stays put until accept(). Only true is ever
    // written, so `allowed` has to arrive all false.
    trie_->walk(
        state_, [this](SchemaMatcher::State& state, char c) { return matcher_.feed(state, c); },
        [&allowed](lm::TokenId id) { allowed[static_cast<std::size_t>(id)] = true; });
    return SchemaMatcher::isComplete(state_);
  }

  void accept(lm::TokenId token) override {
    // Only tokens next() allowed are chosen, so every character is accepted.
    for (char c : trie_->text(token)) matcher_.feed(state_, c);
  }

 private:
  // Refers to the matcher inside the filter, so the filter must outlive its runs.
  const SchemaMatcher& matcher_;
  const lm::Tokenizer& tokenizer_;
  std::shared_ptr<VocabularyCache> vocabulary_;
  std::shared_ptr<const VocabularyTrie> trie_;
  SchemaMatcher::State state_;
};

}  // namespace

std::shared_ptr<const VocabularyTrie> VocabularyCache::trieFor(const lm::Tokenizer& tokenizer,
                                                               std::size_t vocabularySize) {
  std::lock_guard lock(mutex_);
  // Runs that still hold a replaced trie keep it alive through their own pointer.
  if (tokenizer_ != &tokenizer || !trie_ || trie_->vocabularySize() != vocabularySize) {
    trie_ = std::make_shared<const VocabularyTrie>(tokenizer, vocabularySize);
    tokenizer_ = &tokenizer;
  }
  return trie_;
}

SchemaTokenFilter::SchemaTokenFilter(std::shared_ptr<const GenerationSchema> schema,
                                     std::shared_ptr<VocabularyCache> vocabulary)
    : matcher_(std::move(schema)), vocabulary_(std::move(vocabulary)) {}

std::unique_ptr<lm::TokenFilterRun> SchemaTokenFilter::start(const lm::Tokenizer& tokenizer) const {
  return std::make_unique<SchemaFilterRun>(matcher_, tokenizer, vocabulary_);
}

}  // namespace tovrin::text
