// Fills one notebook with generated text and reports ingest speed, passages,
// database size and search latency.
//
//   notebook-store-bench [sources] [bytes-per-source] [queries]
//
// Defaults: 1000 sources of 52,000 bytes (52 MB) and 1000 queries. Each added
// source is compared with every source already in the notebook, so ingest
// slows down as the notebook grows; the first and last tenth are printed
// separately to show it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TemporaryFolder.h"
#include "notebookcore/NotebookSearch.h"
#include "notebookcore/NotebookStore.h"
#include "notebookcore/SQLiteConnection.h"

namespace {
using namespace tovrin::notebookcore;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Made-up words from syllables, so that terms have a realistic spread of
// frequencies without any outside data.
std::vector<std::string> vocabulary(std::mt19937& random, std::size_t size) {
  const char* syllables[] = {"ka", "lo", "mi", "ten", "ras", "vo", "pel", "dun", "shi", "or",
                             "ba", "que", "tor", "ni", "san", "ve", "lu", "gar", "pi", "es"};
  std::uniform_int_distribution<int> pick(0, 19);
  std::uniform_int_distribution<int> length(1, 4);
  std::vector<std::string> words;
  while (words.size() < size) {
    std::string word;
    for (int i = length(random); i > 0; --i) word += syllables[pick(random)];
    words.push_back(word);
  }
  return words;
}

// Words drawn with a Zipf-like skew: a few common, most rare.
class WordSource {
 public:
  WordSource(std::mt19937& random, const std::vector<std::string>& words)
      : random_(random), words_(words), skew_(0.0, 1.0) {}

  const std::string& next() {
    const double u = skew_(random_);
    return words_[static_cast<std::size_t>(u * u * u * static_cast<double>(words_.size() - 1))];
  }

 private:
  std::mt19937& random_;
  const std::vector<std::string>& words_;
  std::uniform_real_distribution<double> skew_;
};

std::string paragraphText(WordSource& words, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  std::size_t sentence = 0;
  while (text.size() < bytes) {
    text += words.next();
    if (++sentence % 14 == 0) {
      text += ".\n";
    } else {
      text += ' ';
    }
  }
  text.resize(bytes);
  return text;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t sourceCount = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const std::size_t sourceBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 52000;
  const std::size_t queryCount = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;
  if (sourceCount < 10 || sourceBytes == 0 || queryCount == 0) {
    std::fprintf(stderr, "usage: %s [sources >= 10] [bytes-per-source] [queries]\n", argv[0]);
    return 2;
  }

  std::mt19937 random(20240501);
  const std::vector<std::string> words = vocabulary(random, 20000);
  WordSource wordSource(random, words);

  int status = 0;
  try {
    const tovrin::testing::TemporaryFolder folder;
    const fs::path& root = folder.path();
    NotebookStore store(root);
    const Notebook notebook = store.createNotebook("Benchmark");

    std::vector<std::string> texts;
    texts.reserve(sourceCount);
    for (std::size_t i = 0; i < sourceCount; ++i) texts.push_back(paragraphText(wordSource, sourceBytes));

    const std::size_t tenth = sourceCount / 10;
    double firstTenth = 0;
    double lastTenth = 0;
    const auto ingestStart = Clock::now();
    for (std::size_t i = 0; i < sourceCount; ++i) {
      const auto start = Clock::now();
      store.addSource(notebook.id, "source " + std::to_string(i) + ".txt", texts[i], "source " + std::to_string(i));
      const double seconds = secondsSince(start);
      if (i < tenth) firstTenth += seconds;
      if (i >= sourceCount - tenth) lastTenth += seconds;
    }
    const double ingestSeconds = secondsSince(ingestStart);
    const double megabytes = static_cast<double>(sourceCount * sourceBytes) / 1e6;
    const double tenthMegabytes = static_cast<double>(tenth * sourceBytes) / 1e6;

    const std::string passages =
        SQLiteConnection::open(root / "notebooks.sqlite").query("SELECT count(*) FROM chunks").at(0).at(0);
    const StorageUsage usage = store.storageUsage();

    // Questions of 1 to 8 words drawn like the text's own words, so most
    // hold a common word that matches many passages; and long questions of
    // 70 distinct words, of which the search binds the first 64.
    std::uniform_int_distribution<int> termCount(1, 8);
    auto question = [&](int terms) {
      std::string text = "What does the text say about";
      for (int t = terms; t > 0; --t) text += " " + wordSource.next();
      return text + "?";
    };
    auto measure = [&](std::size_t count, const std::function<std::string()>& next) {
      std::vector<double> latencies;
      std::size_t found = 0;
      for (std::size_t q = 0; q < count; ++q) {
        const std::string text = next();
        const auto start = Clock::now();
        found += store.search(notebook.id, NotebookSearch::searchText(text), 6).size();
        latencies.push_back(secondsSince(start) * 1000.0);
      }
      std::printf("median %.3f ms, 99th percentile %.3f ms, %.2f passages per query\n",
                  percentile(latencies, 0.5), percentile(latencies, 0.99),
                  static_cast<double>(found) / static_cast<double>(count));
    };

    std::printf("sources:                 %zu of %zu bytes (%.1f MB)\n", sourceCount, sourceBytes, megabytes);
    std::printf("ingest:                  %.1f s, %.2f MB/s\n", ingestSeconds, megabytes / ingestSeconds);
    std::printf("ingest, first tenth:     %.2f MB/s\n", tenthMegabytes / firstTenth);
    std::printf("ingest, last tenth:      %.2f MB/s\n", tenthMegabytes / lastTenth);
    std::printf("passages:                %s\n", passages.c_str());
    std::printf("database bytes:          %llu\n", static_cast<unsigned long long>(usage.databaseBytes));
    std::printf("full-text index bytes:   %llu\n",
                static_cast<unsigned long long>(usage.fullTextIndexBytes.value_or(0)));
    std::printf("search, %zu questions:  ", queryCount);
    measure(queryCount, [&] { return question(termCount(random)); });
    std::printf("search, 100 questions of 70 words:  ");
    measure(100, [&] {
      std::set<std::string> distinct;
      while (distinct.size() < 70) distinct.insert(wordSource.next());
      std::string text = "What does the text say about";
      for (const std::string& word : distinct) text += " " + word;
      return text + "?";
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    status = 1;
  }
  return status;
}
