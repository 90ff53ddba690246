// Times the shared float GEMM on products of packed weights and sets each
// figure against the machine's measured FMA peak, all threads together; the
// tile alone, on one thread with its data in the first-level cache, against
// one thread's peak.
//
// Usage: TovrinGemmBench [threads=N] [table=portable|avx2|avx512] [runs=N]
//                        [ROWSxINPUTSxOUTPUTS...]
// Defaults: every core the process may use; the widest table the processor
// runs; 20 runs of each product; the speech encoder's products on one
// window of 1188 frames: feed-forward up (1188x1024x4096) and down
// (1188x4096x1024), the attention's projections (1188x1024x1024) and the
// convolution's gated input (1188x1024x2048).
// Each product prints the median and the best of its runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "FmaPeak.h"
#include "foundation/FloatKernels.h"
#include "foundation/Gemm.h"
#include "foundation/PackedWeights.h"
#include "foundation/ThreadPool.h"

namespace {

using tovrin::ThreadPool;
using namespace tovrin::foundation;
using Clock = std::chrono::steady_clock;

struct Shape {
  std::int64_t rows, inputs, outputs;
  double flops() const { return 2.0 * static_cast<double>(rows) * static_cast<double>(inputs) * static_cast<double>(outputs); }
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<float> randomValues(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  std::vector<float> values(count);
  for (float& v : values) v = normal(random);
  return values;
}

// The table by name, or null when this processor lacks it.
const FloatKernels* tableNamed(std::string_view name) {
  if (name == "portable") return &portableFloatKernels();
  if (name == "avx2") return avx2FloatKernels();
  if (name == "avx512") return avx512FloatKernels();
  return nullptr;
}

// One tile of full height, again and again over one panel slice (two with
// `pair`, the tile the driver runs where the table has one): what the inner
// loop does when nothing waits for memory.
double tileFlops(const FloatKernels& kernels, bool pair) {
  const std::int64_t depth = kPanelDepth;
  const int panels = pair ? 2 : 1;
  const std::vector<float> x = randomValues(static_cast<std::size_t>(kernels.tileRows * depth), 1);
  const std::vector<float> w = randomValues(static_cast<std::size_t>(panels * depth * kTileCols), 2);
  std::vector<float> y(static_cast<std::size_t>(panels * kernels.tileRows * kTileCols));
  const float* w1 = w.data() + depth * kTileCols;
  float* y1 = y.data() + kernels.tileRows * kTileCols;
  constexpr int kCalls = 20000;
  double best = 0.0;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    for (int call = 0; call < kCalls; ++call) {
      if (pair) {
        kernels.gemmStripTilePair(x.data(), w.data(), w1, depth, y.data(), y1, kernels.tileRows, call > 0);
      } else {
        kernels.gemmTile(x.data(), depth, w.data(), depth, y.data(), kTileCols, kernels.tileRows, call > 0);
      }
    }
    const double seconds = secondsSince(start);
    best = std::max(best, 2.0 * panels * kernels.tileRows * kTileCols * static_cast<double>(depth) * kCalls / seconds);
  }
  return best;
}

void timeProduct(const FloatKernels& kernels, const Shape& s, int runs, double peak, ThreadPool& pool) {
  const std::vector<float> x = randomValues(static_cast<std::size_t>(s.rows * s.inputs), 3);
  const std::vector<float> w = randomValues(static_cast<std::size_t>(s.outputs * s.inputs), 4);
  std::vector<float> y(static_cast<std::size_t>(s.rows * s.outputs));
  const PackedWeights packed(w.data(), s.outputs, s.inputs, pool);
  packed.multiply(kernels, x.data(), s.rows, s.inputs, nullptr, y.data(), s.outputs, pool);
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    packed.multiply(kernels, x.data(), s.rows, s.inputs, nullptr, y.data(), s.outputs, pool);
    seconds.push_back(secondsSince(start));
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2], best = seconds.front();
  std::printf("%lldx%lldx%lld: median %.2f ms, %.0f GFLOP/s (%.0f%% of peak); best %.2f ms, %.0f GFLOP/s (%.0f%%)\n",
              static_cast<long long>(s.rows), static_cast<long long>(s.inputs), static_cast<long long>(s.outputs),
              median * 1e3, s.flops() / median / 1e9, 100 * s.flops() / median / peak, best * 1e3,
              s.flops() / best / 1e9, 100 * s.flops() / best / peak);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, ThreadPool::shared().size());
  std::string table = avx512FloatKernels() != nullptr ? "avx512" : avx2FloatKernels() != nullptr ? "avx2" : "portable";
  int runs = 20;
  std::vector<Shape> shapes;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    Shape shape{};
    if (argument.starts_with("threads=")) {
      threads = static_cast<unsigned>(std::atoi(argv[i] + 8));
    } else if (argument.starts_with("table=")) {
      table = argument.substr(6);
    } else if (argument.starts_with("runs=")) {
      runs = std::max(1, std::atoi(argv[i] + 5));
    } else if (std::sscanf(argv[i], "%ldx%ldx%ld", &shape.rows, &shape.inputs, &shape.outputs) == 3) {
      shapes.push_back(shape);
    } else {
      std::fprintf(stderr, "usage: %s [threads=N] [table=portable|avx2|avx512] [runs=N] [ROWSxINPUTSxOUTPUTS...]\n", argv[0]);
      return 2;
    }
  }
  if (shapes.empty()) shapes = {{1188, 1024, 4096}, {1188, 4096, 1024}, {1188, 1024, 1024}, {1188, 1024, 2048}};
  const FloatKernels* kernels = tableNamed(table);
  if (kernels == nullptr) {
    std::fprintf(stderr, "this processor does not run the %s table\n", table.c_str());
    return 2;
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ThreadPool pool(threads), single(1);
  // The FMA width of the table; the portable loops are set against AVX2's.
  const int lanes = table == "avx512" ? 16 : 8;
  const double peak = tovrin::bench::measureFmaPeak(pool, lanes);
  const double threadPeak = tovrin::bench::measureFmaPeak(single, lanes);
  std::printf("table %s, %u threads; FMA peak %.0f GFLOP/s (one thread %.1f)\n", table.c_str(), threads, peak / 1e9,
              threadPeak / 1e9);
  const double tile = tileFlops(*kernels, false);
  std::printf("tile alone, one thread: %.1f GFLOP/s (%.0f%% of one thread's peak)\n", tile / 1e9, 100 * tile / threadPeak);
  if (kernels->gemmStripTilePair != nullptr) {
    const double pair = tileFlops(*kernels, true);
    std::printf("two-panel tile alone, one thread: %.1f GFLOP/s (%.0f%% of one thread's peak)\n", pair / 1e9,
                100 * pair / threadPeak);
  }
  for (const Shape& shape : shapes) timeProduct(*kernels, shape, runs, peak, pool);
}
