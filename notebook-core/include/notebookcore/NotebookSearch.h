// The terms that the passage search matches, and the cleaning of a question
// before search. Pure text work: no failure, no state but the stop words.
//
// Words are compared under Unicode canonical equivalence (a composed accent
// equals the same accent written as a combining mark), both for stop-word
// membership and for repeats.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tovrin::notebookcore::NotebookSearch {

// The English and Portuguese stop words, in composed (NFC) form. Built once,
// thread-safe.
const std::unordered_set<std::string>& stopWords();

// The distinct, lower-cased, non-stop-word terms of `text` in the order of
// their first occurrence. The text is lower-cased with the default
// (locale-independent) mapping and split at every character that is not a
// letter, mark or number, so hyphens and apostrophes split words. Invalid
// UTF-8 is read as U+FFFD, which also splits.
std::vector<std::string> terms(std::string_view text);

// The terms of the question's sentences, joined by single spaces, after
// dropping the sentences that only instruct the model ("Use only the supplied
// passages.", "Answer in Portuguese." …). Sentences end at ".", "?", "!" and
// line feed. Taking terms() of the result gives the same terms again.
std::string searchText(std::string_view question);

}  // namespace tovrin::notebookcore::NotebookSearch
