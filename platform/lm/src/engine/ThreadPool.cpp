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
  for (;;) {
    const std::size_t begin = next_.fetch_add(chunk_);
    if (begin >= count_) return;
    (*body_)(begin, std::min(count_, begin + chunk_));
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
    // Entering before looking at open_ pairs with the caller closing the
    // loop before it waits for entered_ to drain.
    entered_.fetch_add(1);
    if (open_.load()) runChunks();
    entered_.fetch_sub(1);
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
  const std::size_t threads = size();
  // Many chunks per thread even out uneven progress between cores: the
  // caller waits for the last chunk to finish, and in decoding that wait
  // took a fifth of the time with four chunks per thread.
  chunk_ = std::max(grain, (count + threads * 16 - 1) / (threads * 16));
  body_ = &body;
  count_ = count;
  next_.store(0);
  open_.store(true);
  {
    std::lock_guard lock(wakeMutex_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  insideLoop = true;
  runChunks();
  insideLoop = false;
  open_.store(false);
  while (entered_.load() != 0) cpuRelax();
  body_ = nullptr;
}

}  // namespace tovrin::lm::engine

