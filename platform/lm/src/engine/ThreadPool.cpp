#include "engine/ThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tovrin::lm::engine {
namespace {

thread_local bool insideLoop = false;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sets flush-to-zero and denormals-are-zero for the current thread while it
// lives, and restores the previous mode.
class SubnormalsAsZero {
 public:
#if defined(__x86_64__) || defined(__i386__)
  SubnormalsAsZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~SubnormalsAsZero() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

// How long an idle worker keeps polling before it sleeps. Waking a sleeping
// worker takes tens of microseconds, as long as a small product of decoding
// itself; a millisecond outlasts the pauses between the loops of a decoding
// step (and between steps), so workers sleep only once generation stops.
constexpr auto kSpinTime = std::chrono::milliseconds(1);

// The cores this process may run on (its affinity mask can be narrower than
// the machine).
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 1; i < std::max(threads, 1u); ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(wakeMutex_);
    stopping_ = true;
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool(usableCores());
  return pool;
}

void ThreadPool::runChunks() {
  const std::size_t threads = size();
  std::uint64_t cursor = cursor_.load(std::memory_order_acquire);
  for (;;) {
    const std::size_t begin = cursor & kIndexMask;
    const std::size_t count = count_.load(std::memory_order_relaxed);
    if (begin >= count) return;
    const std::size_t share = (count - begin) / (kShare * threads);
    const std::size_t end = std::min(count, begin + std::max(minChunk_.load(std::memory_order_relaxed), share));
    // Fails if another thread took the chunk or the loop has closed.
    if (!cursor_.compare_exchange_weak(cursor, (cursor & ~kIndexMask) | end, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      continue;
    }
    (*body_.load(std::memory_order_relaxed))(begin, end);
    done_.fetch_add(end - begin, std::memory_order_release);
    cursor = cursor_.load(std::memory_order_acquire);
  }
}

void ThreadPool::workerLoop(unsigned) {
  insideLoop = true;
  const SubnormalsAsZero mode;
  std::uint64_t seen = 0;
  for (;;) {
    const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    unsigned polls = 0;
    while (generation_.load(std::memory_order_acquire) == seen) {
      cpuRelax();
      if (++polls % 64 == 0 && std::chrono::steady_clock::now() > spinUntil) {
        std::unique_lock lock(wakeMutex_);
        wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      }
    }
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_) return;
    runChunks();
  }
}

void ThreadPool::parallelFor(std::size_t count, std::size_t grain, const Body& body) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const SubnormalsAsZero mode;
  if (workers_.empty() || insideLoop || count <= grain) {
    body(0, count);
    return;
  }
  std::lock_guard call(callMutex_);
  // Pieces too long for the cursor's index run one after another.
  if (count > kIndexMask) {
    for (std::size_t first = 0; first < count; first += kIndexMask) {
      const std::size_t length = std::min<std::size_t>(kIndexMask, count - first);
      runLoop(length, grain, [&](std::size_t begin, std::size_t end) { body(first + begin, first + end); });
    }
    return;
  }
  runLoop(count, grain, body);
}

void ThreadPool::runLoop(std::size_t count, std::size_t grain, const Body& body) {
  const std::size_t threads = size();
  body_.store(&body, std::memory_order_relaxed);
  count_.store(count, std::memory_order_relaxed);
  minChunk_.store(std::max(grain, count / (threads * kSmallestShare)), std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  const std::uint64_t tag = (++loops_ & kTagMask) << kIndexBits;
  cursor_.store(tag, std::memory_order_release);
  {
    std::lock_guard lock(wakeMutex_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  insideLoop = true;
  runChunks();
  insideLoop = false;
  // Only chunks still running are waited for: a worker that took none, or
  // has not woken yet, does not hold the loop up.
  while (done_.load(std::memory_order_acquire) != count) cpuRelax();
  // Closing the cursor makes every late worker's claim fail.
  cursor_.store(tag | kIndexMask, std::memory_order_release);
}

}  // namespace tovrin::lm::engine

