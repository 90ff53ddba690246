// Transcribes generated audio with a Parakeet model of the released shapes
// (24 layers, model width 1024, …) and random weights, and prints the speed
// as seconds of audio per second (and per processor second, which a busy
// machine disturbs less) and the process's peak memory after each length, so
// that growth with the length of the input shows. Last it times the
// encoder's two largest matrix products alone, in GFLOP/s, to set against
// the machine's FMA peak.
//
// Usage: TovrinParakeetBench [threads] [blank lift] [seconds...] [runs=N]
//                            [left=S] [chunk=S[,S...]] [right=S]
//                            [kernels=portable|avx2|avx512]
// Defaults: 8 threads; a blank lift of 0; 60 and 600 seconds, each run
// three times; the engine's own cutting of long audio (left context, chunk
// and right context in seconds); the widest kernel table the processor runs. Several chunk lengths take turns within
// each run, so that they meet the same load on a shared machine: an engine
// is built for each turn (its first window then includes the projection of
// the relative positions, which one engine otherwise keeps from run to run),
// the random weights are kept for the next engine (2.4 GB more memory), and
// the peak memory is that of the largest so far.
//
// Speech gives the real model a few tokens per second of audio. Random
// weights give no such rate by themselves: whether the blank or one of the
// 8,192 tokens wins swings from frame to frame with the prediction state,
// and a token at every frame (up to ten per frame) would make the
// prediction network's steps swamp the figure. Here the longest duration
// always wins, so each decision moves four encoder frames (0.32 s) and,
// with the blank not raised, nearly every decision emits a token: about
// three tokens per second, steadily. A blank lift raises the blank's bias
// for fewer tokens (100: none). Every run prints its token rate.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <utility>
#include <random>
#include <string_view>
#include <vector>

#include "TinyParakeet.h"
#include "foundation/ThreadPool.h"
#include "parakeet/Engine.h"
#include "parakeet/Kernels.h"
#include "parakeet/Linear.h"

namespace {

using namespace tovrin::speech;

long peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Processor time of all the process's threads: on a machine shared with
// other work, audio seconds per processor second show the engine's own cost.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<float> audio(double seconds) {
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (200 + 30 * std::sin(t)) * t)) + noise(random);
  }
  return samples;
}

std::size_t tokenCount(const AsrResult& result) { return result.tokenTimings ? result.tokenTimings->size() : 0; }

// The feed-forward products of one window of frames (55 s: 688 frames),
// up and down, each timed over several runs.
void timeProducts(tovrin::ThreadPool& pool) {
  const std::int64_t rows = 688, d = 1024, ff = 4096;
  std::mt19937 random(2);
  std::normal_distribution<float> normal;
  std::vector<float> x(static_cast<std::size_t>(rows * ff)), w(static_cast<std::size_t>(d * ff)),
      y(static_cast<std::size_t>(rows * ff));
  for (auto* values : {&x, &w}) {
    for (float& v : *values) v = normal(random);
  }
  for (const auto& [inputs, outputs] : {std::pair{d, ff}, std::pair{ff, d}}) {
    const tovrin::foundation::PackedWeights packed(w.data(), outputs, inputs, pool);
    parakeet::matmul(x.data(), rows, inputs, packed, nullptr, y.data(), outputs, pool);
    constexpr int kRuns = 20;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) parakeet::matmul(x.data(), rows, inputs, packed, nullptr, y.data(), outputs, pool);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kRuns;
    std::printf("product %lld×%lld×%lld: %.2f ms, %.0f GFLOP/s\n", static_cast<long long>(rows),
                static_cast<long long>(inputs), static_cast<long long>(outputs), seconds * 1e3,
                2.0 * static_cast<double>(rows * inputs * outputs) / seconds / 1e9);
  }
}

// The table of that name, null if this processor does not run it.
const parakeet::KernelTable* tableNamed(std::string_view name) {
  if (name == "portable") return &parakeet::portableKernels();
  if (name == "avx2") return parakeet::avx2Kernels();
  if (name == "avx512") return parakeet::avx512Kernels();
  return nullptr;
}

// "40,60,80" as {40, 60, 80}.
std::vector<double> secondsList(const char* text) {
  std::vector<double> values;
  for (char* end = nullptr;; text = end + 1) {
    values.push_back(std::strtod(text, &end));
    if (*end != ',') return values;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 8;
  const float blankLift = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 0.0f;
  std::vector<double> lengths;
  int runs = 3;
  parakeet::CuttingSeconds cutting;
  std::vector<double> chunks;
  const parakeet::KernelTable* table = &parakeet::kernels();
  for (int i = 3; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("runs=")) {
      runs = std::atoi(argv[i] + 5);
    } else if (argument.starts_with("left=")) {
      cutting.left = std::atof(argv[i] + 5);
    } else if (argument.starts_with("chunk=")) {
      chunks = secondsList(argv[i] + 6);
    } else if (argument.starts_with("right=")) {
      cutting.right = std::atof(argv[i] + 6);
    } else if (argument.starts_with("kernels=")) {
      table = tableNamed(argument.substr(8));
      if (table == nullptr) {
        std::fprintf(stderr, "this processor does not run the %s table\n", argv[i] + 8);
        return 2;
      }
    } else {
      lengths.push_back(std::atof(argv[i]));
    }
  }
  if (lengths.empty()) lengths = {60, 600};
  if (chunks.empty()) chunks = {cutting.chunk};

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const parakeet::KernelOverride onTable(*table);
  std::printf("kernels: %s, threads: %u\n", table->name, threads);
  tovrin::ThreadPool pool(threads);
  const auto built = std::chrono::steady_clock::now();
  const auto checkpoint = testing::makeTinyCheckpoint(parakeet::Hyperparameters{}, 1, blankLift, chunks.size() == 1);
  // The longest duration's output bias, raised far past the other logits.
  // makeTinyCheckpoint's tensors live in writable vectors.
  const auto& outputBias = checkpoint->tensors.at("joint.joint_net.2.bias").values;
  const_cast<float&>(outputBias.back()) += 1000.0f;
  std::printf("random weights ready in %.1f s; peak memory %ld MB\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count(), peakMegabytes());
  std::unique_ptr<parakeet::Engine> engine;
  for (const double seconds : lengths) {
    const std::vector<float> samples = audio(seconds);
    for (int run = 0; run < runs; ++run) {
      for (const double chunk : chunks) {
        if (!engine || chunks.size() > 1) {
          engine.reset();
          cutting.chunk = chunk;
          engine = std::make_unique<parakeet::Engine>(checkpoint, pool, cutting);
          std::printf("engine for %g s | %g s | %g s loaded; peak memory %ld MB\n", cutting.left, cutting.chunk,
                      cutting.right, peakMegabytes());
        }
        const auto started = std::chrono::steady_clock::now();
        const double processorBefore = processorSeconds();
        const AsrResult result = engine->transcribe(samples, {});
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double processor = processorSeconds() - processorBefore;
        std::printf("%6.0f s of audio in %g s chunks: %7.2f s, %6.1f× real time; %7.1f processor s, "
                    "%5.2f audio s per processor s; %zu tokens, %.1f per audio s; peak memory %ld MB\n",
                    seconds, chunk, elapsed, seconds / elapsed, processor, seconds / processor, tokenCount(result),
                    static_cast<double>(tokenCount(result)) / seconds, peakMegabytes());
      }
    }
  }
  timeProducts(pool);
}
