// How long the shared pool takes to hand a loop to its workers and learn
// that it has ended: the median time of parallel loops whose steps do
// nothing, back to back as in a decoding step, which runs a couple of
// hundred of them.
//
// Usage: TovrinThreadPoolBench
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "foundation/ThreadPool.h"

int main() {
  using Clock = std::chrono::steady_clock;
  tovrin::ThreadPool& pool = tovrin::ThreadPool::shared();
  std::printf("threads: %u\n", pool.size());
  // One index per thread, a few steps per thread, and a decoding product's
  // rows taken a few at a time.
  for (const std::size_t count : {std::size_t{pool.size()}, std::size_t{64}, std::size_t{1536}}) {
    std::vector<double> micros;
    for (int i = 0; i < 20000; ++i) {
      const auto start = Clock::now();
      pool.parallelFor(count, 1, [](std::size_t, std::size_t) {});
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("empty loop of %zu indices: median %.2f us (tenth %.2f, ninth tenth %.2f)\n", count,
                micros[micros.size() / 2], micros[micros.size() / 10], micros[micros.size() * 9 / 10]);
  }
}
