#include "FmaPeak.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "foundation/ThreadPool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovrin::bench {
namespace {

// Each call runs this many rounds of twelve FMAs: twelve independent chains
// cover the latency of two FMA units (four or five cycles each) on the
// processors the engine's tables serve.
constexpr long kRounds = 1 << 18;
constexpr int kChains = 12;

#if defined(__x86_64__)
// Returns a value computed from every chain, so that none can be dropped.
__attribute__((target("avx2,fma"))) float fmaChains256() {
  __m256 c[kChains];
  for (int i = 0; i < kChains; ++i) c[i] = _mm256_set1_ps(static_cast<float>(i));
  const __m256 scale = _mm256_set1_ps(0.999f), step = _mm256_set1_ps(0.001f);
  for (long round = 0; round < kRounds; ++round) {
#pragma GCC unroll 12
    for (int i = 0; i < kChains; ++i) c[i] = _mm256_fmadd_ps(c[i], scale, step);
  }
  __m256 sum = c[0];
  for (int i = 1; i < kChains; ++i) sum = _mm256_add_ps(sum, c[i]);
  return _mm256_cvtss_f32(sum);
}

__attribute__((target("avx512f"))) float fmaChains512() {
  __m512 c[kChains];
  for (int i = 0; i < kChains; ++i) c[i] = _mm512_set1_ps(static_cast<float>(i));
  const __m512 scale = _mm512_set1_ps(0.999f), step = _mm512_set1_ps(0.001f);
  for (long round = 0; round < kRounds; ++round) {
#pragma GCC unroll 12
    for (int i = 0; i < kChains; ++i) c[i] = _mm512_fmadd_ps(c[i], scale, step);
  }
  __m512 sum = c[0];
  for (int i = 1; i < kChains; ++i) sum = _mm512_add_ps(sum, c[i]);
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, sum);
  return lanes[0];
}
#endif

float (*chainsFor(int lanes))() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (lanes == 8 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return fmaChains256;
  if (lanes == 16 && __builtin_cpu_supports("avx512f")) return fmaChains512;
#endif
  return nullptr;
}

}  // namespace

double measureFmaPeak(ThreadPool& pool, int lanes) {
  float (*const chains)() = chainsFor(lanes);
  if (chains == nullptr) return 0.0;
  // Many calls, each thread taking the next until none is left: on a shared
  // machine a thread held up for a moment does not leave the others idle.
  const std::size_t calls = 16 * pool.size();
  const double flopsPerCall = 2.0 * lanes * kChains * static_cast<double>(kRounds);
  std::atomic<float> sink{0.0f};
  double best = 0.0;
  for (int run = 0; run < 3; ++run) {
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    pool.parallelFor(pool.size(), 1, [&](std::size_t, std::size_t) {
      float sum = 0.0f;
      while (next.fetch_add(1) < calls) sum += chains();
      sink.store(sum, std::memory_order_relaxed);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, flopsPerCall * static_cast<double>(calls) / seconds);
  }
  return best;
}

}  // namespace tovrin::bench
