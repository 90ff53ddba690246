#include "foundation/ThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tovrin {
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

ThreadPool::ThreadPool(unsigned threads) : participants_(std::make_unique<Participant[]>(std::max(threads, 1u))) {
  for (unsigned i = 1; i < std::max(threads, 1u); ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(wakeMutex_);
    stopping_ = true;
    loop_.generation.fetch_add(1);
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool(usableCores());
  return pool;
}

namespace {

std::uint64_t packShare(std::uint64_t tag, std::uint64_t front, std::uint64_t back, unsigned endBits) {
  return tag << (2 * endBits) | front << endBits | back;
}

}  // namespace

std::size_t ThreadPool::takeStep(unsigned share, bool fromFront, std::uint64_t tag) {
  std::atomic<std::uint64_t>& word = participants_[share].word;
  std::uint64_t seen = word.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t seenTag = seen >> (2 * kEndBits);
    const bool untouched = seenTag != tag;
    if (untouched && ((tag - seenTag) & kTagMask) > kTagMask / 2) return 0;  // a later loop's: this thread is late
    std::uint64_t front = (seen >> kEndBits) & kEndMask;
    std::uint64_t back = seen & kEndMask;
    if (untouched) {
      // Nobody has reached this share in this loop yet: it is whole. Its word
      // holds an earlier loop's tag only while this loop runs (every share is
      // marked before the caller can see the loop end), so the parameters
      // read after this loop's generation are still this loop's.
      const std::size_t count = loop_.count.load(std::memory_order_relaxed);
      front = 0;
      back = count * (share + 1) / size() - count * share / size();
    }
    if (front >= back) {
      // An untouched empty share is marked all the same, for the reason above.
      if (!untouched || word.compare_exchange_weak(seen, packShare(tag, 0, 0, kEndBits), std::memory_order_acq_rel,
                                                   std::memory_order_acquire)) {
        return 0;
      }
      continue;
    }
    // Steps shrink to half of what is left once less than two full steps
    // remain, down to the grain: a share ends in short steps, so that the
    // threads finish a loop together rather than waiting on one long last
    // step (a decoding step runs hundreds of loops of a few microseconds).
    const std::uint64_t left = back - front;
    const std::uint64_t step = std::min<std::uint64_t>(
        left, std::max<std::uint64_t>(loop_.grain.load(std::memory_order_relaxed),
                                      std::min<std::uint64_t>(loop_.step.load(std::memory_order_relaxed), left / 2)));
    const std::uint64_t taken = fromFront ? packShare(tag, front + step, back, kEndBits)
                                          : packShare(tag, front, back - step, kEndBits);
    // Fails if another thread took a step from this share in the meantime.
    if (!word.compare_exchange_weak(seen, taken, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    const std::size_t count = loop_.count.load(std::memory_order_relaxed);
    const std::size_t begin = count * share / size() + (fromFront ? front : back - step);
    (*loop_.body.load(std::memory_order_relaxed))(begin, begin + step);
    return step;
  }
}

void ThreadPool::participate(unsigned self, std::uint64_t tag) {
  const unsigned threads = size();
  // Only this thread writes its count, so adding to it takes no locked
  // instruction. It adds at most twice a loop: once for its own share,
  // before it looks through the others (which the caller would otherwise
  // wait out after the last step), and once for what it took from them.
  const auto count = [finished = &participants_[self].finished](std::size_t indices) {
    if (indices != 0) finished->store(finished->load(std::memory_order_relaxed) + indices, std::memory_order_release);
  };
  std::size_t own = 0;
  for (std::size_t step; (step = takeStep(self, true, tag)) != 0;) own += step;
  count(own);
  // The others' words are asked for all at once, so that their transfers
  // overlap: read one after another, at a quarter of a microsecond each, they
  // held every thread (the caller too) for over a microsecond every loop.
  for (unsigned k = 1; k < threads; ++k) __builtin_prefetch(&participants_[(self + k) % threads].word);
  std::size_t taken = 0;
  for (unsigned k = 1; k < threads; ++k) {
    for (std::size_t step; (step = takeStep((self + k) % threads, false, tag)) != 0;) taken += step;
  }
  count(taken);
}

template <typename Stop>
void ThreadPool::readAhead(unsigned self, std::uint64_t generation, const Stop& stop) {
  // Half a second-level cache of a recent core: what a thread reads first
  // of its share, and no more than stays there until it does.
  constexpr std::size_t kMost = std::size_t{512} << 10;
  constexpr std::size_t kLine = 64;
  // Stop is checked between pieces: a thread whose prefetches wait for
  // memory must still go on soon.
  constexpr std::size_t kPiece = 4096;
  const NextRanges& next = next_[generation & 1];
  const std::size_t count = std::min(next.count.load(std::memory_order_relaxed), kMaxNext);
  const unsigned threads = size();
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += next.ranges[i].bytes.load(std::memory_order_relaxed) / threads;
  for (std::size_t i = 0; i < count; ++i) {
    const auto* first = static_cast<const char*>(next.ranges[i].first.load(std::memory_order_relaxed));
    const std::size_t bytes = next.ranges[i].bytes.load(std::memory_order_relaxed);
    const std::size_t begin = bytes * self / threads;
    std::size_t part = bytes * (self + 1) / threads - begin;
    if (total > kMost) part = static_cast<std::size_t>(static_cast<double>(part) * kMost / static_cast<double>(total));
    for (std::size_t piece = begin; piece < begin + part; piece += kPiece) {
      if (stop()) return;
      for (std::size_t line = piece; line < std::min(begin + part, piece + kPiece); line += kLine) {
        __builtin_prefetch(first + line, 0, 2);  // to the second-level cache
      }
    }
  }
}

void ThreadPool::workerLoop(unsigned index) {
  insideLoop = true;
  const SubnormalsAsZero mode;
  std::uint64_t seen = 0;
  for (;;) {
    const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    unsigned polls = 0;
    while (loop_.generation.load(std::memory_order_acquire) == seen) {
      cpuRelax();
      if (++polls % 64 == 0 && std::chrono::steady_clock::now() > spinUntil) {
        // Counted before the generation is checked again, both sequentially
        // consistent, and the caller bumps the generation before it reads
        // the count: either it sees this sleeper or this sees its loop.
        std::unique_lock lock(wakeMutex_);
        sleepers_.fetch_add(1);
        wake_.wait(lock, [&] { return loop_.generation.load() != seen; });
        sleepers_.fetch_sub(1);
      }
    }
    seen = loop_.generation.load(std::memory_order_acquire);
    if (stopping_) return;
    participate(index, seen & kTagMask);
    readAhead(index, seen, [&] { return loop_.generation.load(std::memory_order_relaxed) != seen; });
  }
}

void ThreadPool::parallelFor(std::size_t count, std::size_t grain, const Body& body, std::span<const Range> next) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const SubnormalsAsZero mode;
  if (workers_.empty() || insideLoop || count <= grain) {
    body(0, count);
    return;
  }
  std::lock_guard call(callMutex_);
  // Loops too long for the shares' words run as pieces, one after another.
  const std::size_t piece = kEndMask * size();
  if (count > piece) {
    for (std::size_t first = 0; first < count; first += piece) {
      const std::size_t length = std::min(piece, count - first);
      runLoop(length, grain, [&](std::size_t begin, std::size_t end) { body(first + begin, first + end); },
              first + length == count ? next : std::span<const Range>());
    }
    return;
  }
  runLoop(count, grain, body, next);
}

void ThreadPool::runLoop(std::size_t count, std::size_t grain, const Body& body, std::span<const Range> next) {
  const unsigned threads = size();
  const std::uint64_t generation = loop_.generation.load(std::memory_order_relaxed) + 1;
  const std::uint64_t tag = generation & kTagMask;
  NextRanges& ranges = next_[generation & 1];
  next = next.first(std::min(next.size(), kMaxNext));
  ranges.count.store(next.size(), std::memory_order_relaxed);
  for (std::size_t i = 0; i < next.size(); ++i) {
    ranges.ranges[i].first.store(next[i].first, std::memory_order_relaxed);
    ranges.ranges[i].bytes.store(next[i].bytes, std::memory_order_relaxed);
  }
  loop_.body.store(&body, std::memory_order_relaxed);
  loop_.count.store(count, std::memory_order_relaxed);
  loop_.grain.store(grain, std::memory_order_relaxed);
  loop_.step.store(std::max(grain, count / (threads * kStepsPerShare)), std::memory_order_relaxed);
  // The mutex is taken only to wake sleepers: between the loops of a
  // decoding step the workers spin, and locking it for every loop cost a
  // tenth of a hand-over.
  loop_.generation.fetch_add(1);
  if (sleepers_.load() != 0) {
    // A sleeper counted itself while holding the mutex and releases it only
    // by waiting: once the mutex is free, notify reaches it.
    { const std::lock_guard lock(wakeMutex_); }
    wake_.notify_all();
  }
  insideLoop = true;
  participate(0, tag);
  insideLoop = false;
  // Only steps still running are waited for: a worker that took none, or
  // has not woken yet, does not hold the loop up. Every step of this loop
  // is counted before it ends, and none after, so the counts add up to
  // those of all loops so far exactly when it has ended.
  finished_ += count;
  const auto ended = [&] {
    std::size_t finished = 0;
    for (unsigned t = 0; t < threads; ++t) finished += participants_[t].finished.load(std::memory_order_acquire);
    return finished == finished_;
  };
  readAhead(0, generation, ended);
  while (!ended()) cpuRelax();
}

}  // namespace tovrin
