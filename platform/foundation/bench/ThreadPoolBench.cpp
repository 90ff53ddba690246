// How long the shared pool takes to hand a loop to its workers and learn
// that it has ended, back to back as in a decoding step, which runs a
// couple of hundred loops: the median time of loops whose steps do nothing,
// and of loops whose indices each take a microsecond, against the time
// their work would take spread evenly over the threads.
//
// Usage: TovrinThreadPoolBench
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "foundation/ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Body>
double medianMicros(tovrin::ThreadPool& pool, std::size_t count, const Body& body) {
  std::vector<double> micros;
  for (int i = 0; i < 20000; ++i) {
    const auto start = Clock::now();
    pool.parallelFor(count, 1, body);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  return micros[micros.size() / 2];
}

}  // namespace

int main() {
  tovrin::ThreadPool& pool = tovrin::ThreadPool::shared();
  std::printf("threads: %u\n", pool.size());
  // One index per thread, a few steps per thread, and a decoding product's
  // rows taken a few at a time.
  for (const std::size_t count : {std::size_t{pool.size()}, std::size_t{64}, std::size_t{1536}}) {
    std::printf("empty loop of %zu indices: median %.2f us\n", count,
                medianMicros(pool, count, [](std::size_t, std::size_t) {}));
  }
  // Steps of a few microseconds, as a small product's.
  for (const std::size_t count : {std::size_t{pool.size()}, std::size_t{4 * pool.size()}, std::size_t{16 * pool.size()}}) {
    const double micros = medianMicros(pool, count, [](std::size_t begin, std::size_t end) {
      const auto until = Clock::now() + std::chrono::microseconds(end - begin);
      while (Clock::now() < until) {
      }
    });
    std::printf("loop of %zu indices of 1 us: median %.2f us, %.2f us over its work\n", count, micros,
                micros - static_cast<double>(count) / pool.size());
  }
}
