// The notebook store at scale, each figure beside the plain form measured in
// the same run (PlainStore.h): the duplicate check that reads and decodes
// every source of the notebook, and the search statement that carries every
// match's payload through the join and the sort.
//
//   notebook-store-bench [largest notebook in sources, default 10000]
//
// - Adding a source to notebooks of 0, a tenth of the largest and the largest
//   number of sources, page-sized (3,000 bytes) and 52,000-byte sources. Each
//   add is the store's own durable transaction. The plain add is the plain
//   check followed by the store's add.
// - Searching with realistic questions at about 1,000, 10,000, 36,000 and
//   100,000 passages (reached while the notebook of 52,000-byte sources
//   grows), every answer compared with the plain one.
//
// The text is drawn from a Zipf distribution over the store's stop words,
// which take the most frequent ranks as in English, and 50,000 generated
// words; a question holds 5 to 12 distinct content words drawn the same way.
// The two sides are interleaved and repeated; each figure is the median over
// the repeats with the range of the repeats' medians in brackets.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlainStore.h"
#include "TemporaryFolder.h"
#include "notebookcore/NotebookSearch.h"
#include "notebookcore/NotebookStore.h"
#include "notebookcore/SQLiteConnection.h"

namespace {
using namespace tovrin::notebookcore;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kPageBytes = 3000;
constexpr std::size_t kLargeBytes = 52000;
constexpr std::size_t kGeneratedWords = 50000;
constexpr int kRepeats = 3;
constexpr std::int64_t kSearchLimit = 6;  // what the answer engine asks for

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Median over the repeats, with the lowest and highest repeat.
struct Spread {
  std::vector<double> values;
  void add(double value) { values.push_back(value); }
  std::string text(const char* format) const {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, percentile(values, 0.5));
    std::string result = buffer;
    std::snprintf(buffer, sizeof buffer, format, *std::min_element(values.begin(), values.end()));
    result += std::string(" [") + buffer;
    std::snprintf(buffer, sizeof buffer, format, *std::max_element(values.begin(), values.end()));
    return result + "-" + buffer + "]";
  }
};

class Language {
 public:
  explicit Language(std::mt19937& random) : random_(random) {
    const auto& stopWords = NotebookSearch::stopWords();
    words_.assign(stopWords.begin(), stopWords.end());
    std::sort(words_.begin(), words_.end());
    const char* syllables[] = {"ka",  "lo",  "mi", "ten", "ras", "vo", "pel", "dun",
                               "shi", "or",  "ba", "que", "tor", "ni", "san", "ve",
                               "lu",  "gar", "pi", "es",  "an",  "te", "ro",  "mu"};
    std::uniform_int_distribution<std::size_t> syllable(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> length(2, 5);
    std::set<std::string> generated(words_.begin(), words_.end());
    while (words_.size() < stopWords.size() + kGeneratedWords) {
      std::string word;
      for (int i = length(random_); i > 0; --i) word += syllables[syllable(random_)];
      if (generated.insert(word).second) words_.push_back(word);
    }
    double total = 0;
    for (std::size_t rank = 1; rank <= words_.size(); ++rank) {
      total += 1.0 / static_cast<double>(rank);
      cumulative_.push_back(total);
    }
  }

  const std::string& word() {
    const double u = std::uniform_real_distribution<double>(0, cumulative_.back())(random_);
    const auto rank = std::upper_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
    return words_[std::min(static_cast<std::size_t>(rank), words_.size() - 1)];
  }

  // Sentences of 6 to 20 words, paragraphs of about six sentences.
  std::string text(std::size_t bytes) {
    std::string text;
    std::uniform_int_distribution<int> sentenceLength(6, 20);
    for (int sentence = 1; text.size() < bytes; ++sentence) {
      for (int i = sentenceLength(random_); i > 0; --i) text += word() + (i > 1 ? " " : "");
      text += sentence % 6 == 0 ? ".\n\n" : ". ";
    }
    // Cut before a character's continuation bytes, never inside it.
    while ((static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    text.resize(bytes);
    return text;
  }

  // A question's search text: 5 to 12 distinct content words.
  std::string question() {
    const auto& stopWords = NotebookSearch::stopWords();
    const std::size_t count = std::uniform_int_distribution<std::size_t>(5, 12)(random_);
    std::set<std::string> content;
    std::string text = "What does the text say about";
    while (content.size() < count) {
      const std::string& next = word();
      if (!stopWords.contains(next) && content.insert(next).second) text += " " + next;
    }
    return NotebookSearch::searchText(text + "?");
  }

 private:
  std::mt19937& random_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

// One notebook growing in its own data folder, with a plain connection beside
// the store.
class Library {
 public:
  Library(Language& language, std::size_t sourceBytes)
      : language_(language),
        sourceBytes_(sourceBytes),
        store_(std::make_unique<NotebookStore>(folder_.path())),
        plain_(SQLiteConnection::open(folder_.path() / "notebooks.sqlite")),
        notebook_(store_->createNotebook("Benchmark")) {}

  std::size_t sources() const { return sources_; }

  // Milliseconds of the store's shortest durable transaction, creating a
  // notebook: the floor under every add.
  double commit() {
    const auto start = Clock::now();
    store_->createNotebook("Empty");
    return millisecondsSince(start);
  }
  // Passages and their rowids are only ever added, so the largest rowid counts them.
  std::int64_t passages() {
    return std::stoll(plain_.query("SELECT coalesce(max(rowid), 0) FROM chunks").at(0).at(0));
  }

  void add() { addText(language_.text(sourceBytes_)); }

  // Milliseconds of the plain check of a new text followed by the store's add.
  double plainAdd() {
    const std::string text = language_.text(sourceBytes_);
    const auto start = Clock::now();
    const std::optional<NotebookSource> found = plain::duplicate(plain_, notebook_.id, title(), text, "");
    if (found) throw std::runtime_error("a generated text was found as a duplicate");
    addText(text);
    return millisecondsSince(start);
  }

  double timedAdd() {
    const std::string text = language_.text(sourceBytes_);
    const auto start = Clock::now();
    addText(text);
    return millisecondsSince(start);
  }

  // The first add of a store opened afresh, which reads the notebook's
  // sources once.
  double firstAddAfterOpening() {
    store_.reset();
    store_ = std::make_unique<NotebookStore>(folder_.path());
    return timedAdd();
  }

  std::vector<EvidenceChunk> search(const std::string& text) {
    return store_->search(notebook_.id, text, kSearchLimit);
  }
  std::vector<EvidenceChunk> plainSearch(const std::string& text) {
    return plain::search(plain_, notebook_.id, text, kSearchLimit);
  }

 private:
  std::string title() const { return "source " + std::to_string(sources_) + ".txt"; }
  void addText(const std::string& text) {
    store_->addSource(notebook_.id, title(), text, "");
    ++sources_;
  }

  Language& language_;
  const std::size_t sourceBytes_;
  tovrin::testing::TemporaryFolder folder_;
  std::unique_ptr<NotebookStore> store_;
  SQLiteConnection plain_;
  Notebook notebook_;
  std::size_t sources_ = 0;
};

void measureAdds(Library& library, std::size_t sourceBytes) {
  const std::size_t size = library.sources();
  const int addsPerRepeat = size >= 10000 && sourceBytes == kLargeBytes ? 1 : 3;
  Spread added;
  Spread plainAdded;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    std::vector<double> ours;
    std::vector<double> plains;
    for (int i = 0; i < addsPerRepeat; ++i) {
      ours.push_back(library.timedAdd());
      plains.push_back(library.plainAdd());
    }
    added.add(percentile(ours, 0.5));
    plainAdded.add(percentile(plains, 0.5));
  }
  const double megabytes = static_cast<double>(sourceBytes) / 1e6;
  std::printf(
      "  add at %5zu sources: %s ms (%.2f MB/s, %.0f sources/s)   plain %s ms (%.2f MB/s, %.1f sources/s)\n",
      size, added.text("%.1f").c_str(), megabytes * 1000 / percentile(added.values, 0.5),
      1000 / percentile(added.values, 0.5), plainAdded.text("%.1f").c_str(),
      megabytes * 1000 / percentile(plainAdded.values, 0.5), 1000 / percentile(plainAdded.values, 0.5));
}

void measureFirstAdd(Library& library) {
  std::printf("  first add of a store opened at %zu sources: %.1f ms\n", library.sources(),
              library.firstAddAfterOpening());
}

void measureSearch(Library& library, Language& language, std::int64_t passages) {
  const int questions = passages >= 100000 ? 60 : 100;
  Spread median;
  Spread tail;
  Spread plainMedian;
  Spread plainTail;
  std::size_t differences = 0;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    std::vector<double> ours;
    std::vector<double> plains;
    for (int q = 0; q < questions; ++q) {
      const std::string text = language.question();
      std::vector<EvidenceChunk> found;
      std::vector<EvidenceChunk> expected;
      // Alternate which side runs first, so that neither always finds the
      // other's pages in the cache.
      for (int side = 0; side < 2; ++side) {
        const auto start = Clock::now();
        if ((side + q) % 2 == 0) {
          found = library.search(text);
          ours.push_back(millisecondsSince(start));
        } else {
          expected = library.plainSearch(text);
          plains.push_back(millisecondsSince(start));
        }
      }
      differences += found == expected ? 0 : 1;
    }
    median.add(percentile(ours, 0.5));
    tail.add(percentile(ours, 0.99));
    plainMedian.add(percentile(plains, 0.5));
    plainTail.add(percentile(plains, 0.99));
  }
  std::printf("  search at %6lld passages: median %s ms, 99th %s ms   plain median %s ms, 99th %s ms   %s\n",
              static_cast<long long>(passages), median.text("%.1f").c_str(), tail.text("%.1f").c_str(),
              plainMedian.text("%.1f").c_str(), plainTail.text("%.1f").c_str(),
              differences == 0 ? "identical" : "DIFFERENT");
  if (differences != 0)
    throw std::runtime_error(std::to_string(differences) + " searches differ from the plain form");
}

// Grows one notebook to `largest` sources, measuring adds at 0, largest / 10
// and largest sources, and searches as the passages pass each mark.
void run(Language& language, std::size_t sourceBytes, std::size_t largest,
         std::vector<std::int64_t> searchMarks) {
  std::printf("%zu-byte sources\n", sourceBytes);
  Library library(language, sourceBytes);
  const auto start = Clock::now();
  std::vector<double> commits;
  for (int i = 0; i < 10; ++i) commits.push_back(library.commit());
  std::printf("  one durable commit: %.1f ms (median of 10)\n", percentile(commits, 0.5));
  measureAdds(library, sourceBytes);
  for (const std::size_t mark : {largest / 10, largest}) {
    while (library.sources() < mark) {
      library.add();
      if (!searchMarks.empty() && library.sources() % 4 == 0 && library.passages() >= searchMarks.front()) {
        measureSearch(library, language, library.passages());
        searchMarks.erase(searchMarks.begin());
      }
    }
    measureAdds(library, sourceBytes);
    measureFirstAdd(library);
  }
  std::printf("  (%.0f s for this notebook)\n", millisecondsSince(start) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  if (largest < 10) {
    std::fprintf(stderr, "usage: %s [largest notebook in sources, at least 10]\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  try {
    std::mt19937 random(20240501);
    Language language(random);
    run(language, kLargeBytes, largest, {1000, 10000, 36000, 100000});
    run(language, kPageBytes, largest, {});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
