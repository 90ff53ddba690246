/*
 * Reduces a question to the words worth searching for. searchText drops the sentences that only
 * instruct the model, and terms breaks the rest into distinct lower-case words without the stop
 * words. Stop words and found terms are compared in composed Unicode form, so an accented letter
 * matches however it was typed.
 */
#include "notebookcore/NotebookSearch.h"

#include <array>

#include "foundation/Unicode.h"

namespace tovrin::notebookcore::NotebookSearch {
namespace {

// 125 words, 120 distinct.
constexpr std::string_view kStopWordText =
    "a an and are as at be been by can could did do does for from had has have how i if in into is it "
    "its may no not of on only or our per say should so than that the their them then there these they "
    "this those to use used was were what when where which who why will with would you your about "
    "answer cite supporting passages supplied document information explicitly english portuguese "
    "responda em de da das do dos e \u00e9 o os as ao aos um uma uns umas que qual quais como para por "
    "pelo pela no na nos nas se n\u00e3o ou com isso este esta esse essa antes depois mesmo mesma in "
    "english portugu\u00eas portugues explique";

// Sentences that only tell the model how to answer, lower-cased and trimmed.
constexpr std::array<std::string_view, 5> kInstructionPrefixes = {
    "use only ", "cite supporting ", "if the document ", "answer in ", "responda em "};

// Empty pieces are kept: "Hi. Ok?" split at ".?" gives "Hi", " Ok" and "". The pieces are views,
// so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

bool isInstruction(std::string_view sentence) {
  // The prefixes are lower-case and start at the first letter, so the sentence has to be trimmed
  // and lower-cased before the comparison.
  const std::string cleaned = foundation::lowercased(foundation::trimWhitespaceAndNewlines(sentence));
  for (std::string_view prefix : kInstructionPrefixes) {
    if (cleaned.starts_with(prefix)) return true;
  }
  return false;
}

std::string join(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

}  // namespace

const std::unordered_set<std::string>& stopWords() {
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> set;
    // Composed here because terms looks words up by their composed form.
    for (std::string_view word : split(kStopWordText, " ")) set.insert(foundation::nfc(word));
    return set;
  }();
  return words;
}

// Returns the words in order of first appearance: "What is the Budget, budget 2024?" gives
// "budget" and "2024".
std::vector<std::string> terms(std::string_view text) {
  const std::unordered_set<std::string>& stop = stopWords();
  std::vector<std::string> found;
  std::unordered_set<std::string> taken;  // composed forms of the terms found
  std::u32string candidate;
  auto take = [&] {
    if (candidate.empty()) return;
    std::string term = foundation::toUtf8(candidate);
    candidate.clear();
    std::string key = foundation::nfc(term);
    // The composed form serves only as the key; the term is returned as it was spelled at its
    // first appearance.
    if (stop.contains(key) || !taken.insert(std::move(key)).second) return;
    found.push_back(std::move(term));
  };
  for (char32_t c : foundation::toUtf32(foundation::lowercased(text))) {
    if (foundation::isAlphanumeric(c)) {
      candidate.push_back(c);
    } else {
      take();
    }
  }
  // A word that runs to the end of the text has no separator after it to trigger this.
  take();
  return found;
}

// "What is the budget? Answer in English." becomes "budget", since the second sentence is an
// instruction. A question made only of instructions or stop words gives an empty string.
std::string searchText(std::string_view question) {
  std::string kept;
  bool first = true;
  for (std::string_view sentence : split(question, ".?!\n")) {
    if (isInstruction(sentence)) continue;
    // The split removed the punctuation, so without this space "costs?Budget" would merge into one
    // word.
    if (!first) kept += ' ';
    kept += sentence;
    first = false;
  }
  return join(terms(kept));
}

}  // namespace tovrin::notebookcore::NotebookSearch
