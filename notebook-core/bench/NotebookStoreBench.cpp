// The notebook store at scale, each figure beside the plain form measured in
// the same run (PlainStore.h): the duplicate check that reads and decodes
// every source of the notebook, and the search statement that carries every
// match's payload through the join and the sort.
//
// Growing a notebook of 10,000 sources of 52 KB takes minutes, far longer
// than any figure, so the notebooks are built once and each figure is taken
// on a copy of them:
//
//   notebook-store-bench prepare FOLDER [LARGEST]
//       Builds notebooks of LARGEST (default 10,000) and LARGEST / 10 sources
//       of 3,000 bytes (page-sized) and of 52,000 bytes, and keeps the
//       52,000-byte notebook as it first holds 1,000, 10,000, 36,000 and
//       100,000 passages.
//   notebook-store-bench FOLDER add pages|large [SOURCES...] [adds=N] [plain=0]
//       Adds at 0 and at each prepared size (default all), after the store's
//       first add: the store's add, the plain check followed by the store's
//       add, and the machine's floor under both, the smallest durable
//       transaction on the same file.
//   notebook-store-bench FOLDER open [SOURCES...]
//       The first add of a store opened on the 52,000-byte notebook, which
//       reads the notebook's sources once.
//   notebook-store-bench FOLDER search [PASSAGES...] [questions=N]
//       Searches with realistic questions, every answer compared with the
//       plain one.
//
// The text is drawn from a Zipf distribution over the store's stop words,
// which take the most frequent ranks as in English, and 50,000 generated
// words; a question holds 5 to 12 distinct content words drawn the same way.
// The two sides are interleaved and repeated; each figure is the median over
// the repeats with the range of the repeats' medians in brackets.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
constexpr std::int64_t kSearchMarks[] = {1000, 10000, 36000, 100000};
constexpr const char* kDatabase = "notebooks.sqlite";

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
  double median() const { return percentile(values, 0.5); }
  std::string text(const char* format) const {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, median());
    std::string result = buffer;
    std::snprintf(buffer, sizeof buffer, format, *std::min_element(values.begin(), values.end()));
    result += std::string(" [") + buffer;
    std::snprintf(buffer, sizeof buffer, format, *std::max_element(values.begin(), values.end()));
    return result + "-" + buffer + "]";
  }
};

// The vocabulary is the same in every run, so questions asked of a prepared
// notebook use its words; what is drawn from it depends on the caller's
// generator.
class Language {
 public:
  explicit Language(std::mt19937& random) : random_(random) {
    const auto& stopWords = NotebookSearch::stopWords();
    words_.assign(stopWords.begin(), stopWords.end());
    std::sort(words_.begin(), words_.end());
    const char* syllables[] = {"ka",  "lo",  "mi", "ten", "ras", "vo", "pel", "dun",
                               "shi", "or",  "ba", "que", "tor", "ni", "san", "ve",
                               "lu",  "gar", "pi", "es",  "an",  "te", "ro",  "mu"};
    std::mt19937 vocabulary(20240501);
    std::uniform_int_distribution<std::size_t> syllable(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> length(2, 5);
    std::set<std::string> generated(words_.begin(), words_.end());
    while (words_.size() < stopWords.size() + kGeneratedWords) {
      std::string word;
      for (int i = length(vocabulary); i > 0; --i) word += syllables[syllable(vocabulary)];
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

// A data folder holding one notebook of generated sources (and the empty
// notebooks of commit()), with a plain connection beside the store.
class Library {
 public:
  Library(Language& language, std::size_t sourceBytes, const fs::path& folder)
      : language_(language),
        sourceBytes_(sourceBytes),
        folder_(folder),
        store_(std::make_unique<NotebookStore>(folder)),
        plain_(SQLiteConnection::open(folder / kDatabase)),
        notebook_(benchmarkNotebook()) {
    sources_ = std::stoull(
        plain_.query("SELECT count(*) FROM sources WHERE notebook_id = ?", {notebook_.string()}).at(0).at(0));
  }

  std::size_t sources() const { return sources_; }

  // Passages and their rowids are only ever added, so the largest rowid counts them.
  std::int64_t passages() {
    return std::stoll(plain_.query("SELECT coalesce(max(rowid), 0) FROM chunks").at(0).at(0));
  }

  // Milliseconds of the store's smallest durable transaction, creating a
  // notebook: the floor under every add.
  double commit() {
    const auto start = Clock::now();
    store_->createNotebook("Empty");
    return millisecondsSince(start);
  }

  void add() { addText(language_.text(sourceBytes_)); }

  double timedAdd() {
    const std::string text = language_.text(sourceBytes_);
    const auto start = Clock::now();
    addText(text);
    return millisecondsSince(start);
  }

  // Milliseconds of the plain check of a new text followed by the store's add.
  double plainAdd() {
    const std::string text = language_.text(sourceBytes_);
    const auto start = Clock::now();
    const std::optional<NotebookSource> found = plain::duplicate(plain_, notebook_, title(), text, "");
    if (found) throw std::runtime_error("a generated text was found as a duplicate");
    addText(text);
    return millisecondsSince(start);
  }

  // The first add of a store opened afresh.
  double firstAddAfterOpening() {
    store_.reset();
    store_ = std::make_unique<NotebookStore>(folder_);
    return timedAdd();
  }

  std::vector<EvidenceChunk> search(const std::string& text) {
    return store_->search(notebook_, text, kSearchLimit);
  }
  std::vector<EvidenceChunk> plainSearch(const std::string& text) {
    return plain::search(plain_, notebook_, text, kSearchLimit);
  }

  // A copy of the database as it is now, for later runs to start from.
  void keep(const fs::path& folder) {
    plain_.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    fs::create_directories(folder);
    fs::copy_file(folder_ / kDatabase, folder / kDatabase, fs::copy_options::overwrite_existing);
  }

 private:
  // The first notebook of the file, created if there is none.
  tovrin::foundation::Uuid benchmarkNotebook() {
    const std::vector<Notebook> notebooks = store_->notebooks();
    return notebooks.empty() ? store_->createNotebook("Benchmark").id : notebooks.front().id;
  }
  std::string title() const { return "source " + std::to_string(sources_) + ".txt"; }
  void addText(const std::string& text) {
    store_->addSource(notebook_, title(), text, "");
    ++sources_;
  }

  Language& language_;
  const std::size_t sourceBytes_;
  const fs::path folder_;
  std::unique_ptr<NotebookStore> store_;
  SQLiteConnection plain_;
  tovrin::foundation::Uuid notebook_;
  std::size_t sources_ = 0;
};

// Where `prepare` keeps each notebook.
fs::path notebookFolder(const fs::path& prepared, const char* kind, std::size_t count) {
  return prepared / (std::string(kind) + "-" + std::to_string(count));
}
const char* kindName(std::size_t sourceBytes) { return sourceBytes == kPageBytes ? "pages" : "large"; }

// A working copy of a prepared notebook (or an empty data folder for 0), so
// every run starts from the same file.
class WorkingCopy {
 public:
  WorkingCopy(const fs::path& prepared, const char* kind, std::size_t sources) {
    if (sources == 0) return;
    const fs::path from = notebookFolder(prepared, kind, sources) / kDatabase;
    if (!fs::exists(from)) throw std::runtime_error(from.string() + " was not prepared");
    fs::copy_file(from, folder_ / kDatabase);
    // Written out now, or the first checkpoint's sync of the database would
    // write the whole copy inside a measured add.
    const int file = ::open((folder_ / kDatabase).c_str(), O_RDONLY);
    if (file < 0 || ::fsync(file) != 0) throw std::runtime_error("the copy could not be written out");
    ::close(file);
  }
  const fs::path& path() const { return folder_.path(); }

 private:
  tovrin::testing::TemporaryFolder folder_;
};

void prepare(const fs::path& prepared, std::size_t largest) {
  std::mt19937 random(1);
  Language language(random);
  for (const std::size_t sourceBytes : {kPageBytes, kLargeBytes}) {
    const auto start = Clock::now();
    tovrin::testing::TemporaryFolder folder;
    Library library(language, sourceBytes, folder.path());
    std::vector<std::int64_t> marks;
    if (sourceBytes == kLargeBytes) marks.assign(std::begin(kSearchMarks), std::end(kSearchMarks));
    for (const std::size_t size : {largest / 10, largest}) {
      while (library.sources() < size) {
        library.add();
        if (!marks.empty() && library.passages() >= marks.front()) {
          library.keep(notebookFolder(prepared, "passages", static_cast<std::size_t>(marks.front())));
          marks.erase(marks.begin());
        }
        if (library.sources() == size) library.keep(notebookFolder(prepared, kindName(sourceBytes), size));
      }
    }
    std::printf("%s: %zu sources, %lld passages in %.0f s\n", kindName(sourceBytes), library.sources(),
                static_cast<long long>(library.passages()), millisecondsSince(start) / 1000);
  }
}

// The sizes named on the command line, or every prepared size of `kind`.
std::vector<std::size_t> sizes(const fs::path& prepared, const char* kind, const std::vector<std::size_t>& named) {
  if (!named.empty()) return named;
  std::vector<std::size_t> found;
  const std::string prefix = std::string(kind) + "-";
  for (const fs::directory_entry& entry : fs::directory_iterator(prepared)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(std::stoull(name.substr(prefix.size())));
  }
  std::sort(found.begin(), found.end());
  return found;
}

struct Options {
  std::vector<std::size_t> sizes;
  std::map<std::string, int> values;  // key=value arguments
  int value(const std::string& key, int fallback) const {
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
  }
};

void measureAdds(const fs::path& prepared, std::size_t sourceBytes, const Options& options) {
  std::mt19937 random(2);
  Language language(random);
  const char* kind = kindName(sourceBytes);
  std::vector<std::size_t> counts = sizes(prepared, kind, options.sizes);
  if (options.sizes.empty()) counts.insert(counts.begin(), 0);
  const bool withPlain = options.value("plain", 1) != 0;
  std::printf("%zu-byte sources\n", sourceBytes);
  for (const std::size_t count : counts) {
    WorkingCopy copy(prepared, kind, count);
    Library library(language, sourceBytes, copy.path());
    library.add();  // the first add reads the notebook, a figure of its own
    const int adds = options.value("adds", 5);
    // The plain check of 10,000 sources of 52 KB takes seconds.
    const int plainAdds = count >= 10000 && sourceBytes == kLargeBytes ? 1 : adds;
    Spread floor;
    Spread added;
    Spread plainAdded;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      std::vector<double> commits;
      std::vector<double> ours;
      std::vector<double> plains;
      for (int i = 0; i < adds; ++i) {
        commits.push_back(library.commit());
        ours.push_back(library.timedAdd());
        if (withPlain && i < plainAdds) plains.push_back(library.plainAdd());
      }
      floor.add(percentile(commits, 0.5));
      added.add(percentile(ours, 0.5));
      if (withPlain) plainAdded.add(percentile(plains, 0.5));
    }
    const double megabytes = static_cast<double>(sourceBytes) / 1e6;
    std::printf("  at %5zu sources: commit floor %s ms   add %s ms (%.2f MB/s, %.0f sources/s)", count,
                floor.text("%.2f").c_str(), added.text("%.2f").c_str(), megabytes * 1000 / added.median(),
                1000 / added.median());
    if (withPlain) {
      std::printf("   plain %s ms (%.2f MB/s, %.1f sources/s)", plainAdded.text("%.1f").c_str(),
                  megabytes * 1000 / plainAdded.median(), 1000 / plainAdded.median());
    }
    std::printf("\n");
  }
}

void measureOpening(const fs::path& prepared, const Options& options) {
  std::mt19937 random(3);
  Language language(random);
  for (const std::size_t count : sizes(prepared, "large", options.sizes)) {
    WorkingCopy copy(prepared, "large", count);
    Library library(language, kLargeBytes, copy.path());
    Spread first;
    for (int repeat = 0; repeat < kRepeats; ++repeat) first.add(library.firstAddAfterOpening());
    std::printf("  first add of a store opened at %zu sources of %zu bytes: %s ms\n", count, kLargeBytes,
                first.text("%.1f").c_str());
  }
}

void measureSearch(const fs::path& prepared, const Options& options) {
  std::mt19937 random(4);
  Language language(random);
  const int questions = options.value("questions", 100);
  for (const std::size_t mark : sizes(prepared, "passages", options.sizes)) {
    const fs::path folder = notebookFolder(prepared, "passages", mark);
    if (!fs::exists(folder / kDatabase)) throw std::runtime_error(folder.string() + " was not prepared");
    Library library(language, kLargeBytes, folder);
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
                static_cast<long long>(library.passages()), median.text("%.1f").c_str(),
                tail.text("%.1f").c_str(), plainMedian.text("%.1f").c_str(), plainTail.text("%.1f").c_str(),
                differences == 0 ? "identical" : "DIFFERENT");
    if (differences != 0)
      throw std::runtime_error(std::to_string(differences) + " searches differ from the plain form");
  }
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s prepare FOLDER [LARGEST]\n"
               "       %s FOLDER add pages|large [SOURCES...] [adds=N] [plain=0]\n"
               "       %s FOLDER open [SOURCES...]\n"
               "       %s FOLDER search [PASSAGES...] [questions=N]\n",
               program, program, program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage(argv[0]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments[0] == "prepare") {
      const std::size_t largest = arguments.size() > 2 ? std::stoull(arguments[2]) : 10000;
      if (largest < 10) return usage(argv[0]);
      prepare(arguments[1], largest);
      return 0;
    }
    const fs::path prepared = arguments[0];
    const std::string& figure = arguments[1];
    std::size_t first = 2;
    std::size_t sourceBytes = kLargeBytes;
    if (figure == "add") {
      if (arguments.size() < 3 || (arguments[2] != "pages" && arguments[2] != "large")) return usage(argv[0]);
      sourceBytes = arguments[2] == "pages" ? kPageBytes : kLargeBytes;
      first = 3;
    }
    Options options;
    for (std::size_t i = first; i < arguments.size(); ++i) {
      const std::size_t equals = arguments[i].find('=');
      if (equals == std::string::npos) {
        options.sizes.push_back(std::stoull(arguments[i]));
      } else {
        options.values[arguments[i].substr(0, equals)] = std::stoi(arguments[i].substr(equals + 1));
      }
    }
    if (figure == "add") {
      measureAdds(prepared, sourceBytes, options);
    } else if (figure == "open") {
      measureOpening(prepared, options);
    } else if (figure == "search") {
      measureSearch(prepared, options);
    } else {
      return usage(argv[0]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
