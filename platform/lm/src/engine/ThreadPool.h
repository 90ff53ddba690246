// A fixed set of worker threads for the data-parallel loops of inference.
//
// parallelFor splits an index range into chunks that the workers and the
// calling thread claim in turn, large ones first and small ones last; it
// returns once every chunk has run. The caller never waits for a worker that
// has not joined yet or holds no chunk (on a busy machine a worker may not
// be scheduled for a while): it runs the chunks itself and waits only for
// chunks still running.
// Workers spin briefly between calls before they sleep, because a decoding
// step issues hundreds of short parallel loops in a row. One loop runs at a
// time: concurrent callers wait their turn, and a loop started from inside
// a worker runs inline.
//
// Loops run with subnormal floats flushed to zero: they only arise from
// values far too small to matter (decaying recurrent states, negligible
// attention weights) and would slow the arithmetic a hundredfold.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrin::lm::engine {

class ThreadPool {
 public:
  using Body = std::function<void(std::size_t begin, std::size_t end)>;

  // `threads` counts the caller too; 1 runs everything inline.
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Runs body over [0, count) in chunks of at least `grain` indices.
  void parallelFor(std::size_t count, std::size_t grain, const Body& body);

  // The process's pool, one thread per core the process may use.
  static ThreadPool& shared();

 private:
  void workerLoop(unsigned index);
  void runLoop(std::size_t count, std::size_t grain, const Body& body);
  void runChunks();

  // The claim cursor holds the loop's tag above the next unclaimed index,
  // so that a worker still holding a finished loop's cursor cannot claim
  // from the next one.
  static constexpr unsigned kIndexBits = 40;
  static constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
  static constexpr std::uint64_t kTagMask = (std::uint64_t{1} << (64 - kIndexBits)) - 1;
  // A claim takes 1/(kShare·threads) of what is left, at least
  // 1/(kSmallestShare·threads) of the loop: long runs of rows first, whose
  // memory streams well, and short ones at the end, so that a core that is
  // slow or interrupted holds the loop up for a short while only.
  static constexpr std::size_t kShare = 2;
  static constexpr std::size_t kSmallestShare = 32;

  std::vector<std::thread> workers_;
  std::mutex callMutex_;  // one loop at a time
  std::uint64_t loops_ = 0;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};

  // The current loop; written only while no chunk of a loop is claimable.
  std::atomic<const Body*> body_{nullptr};
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> minChunk_{1};
  std::atomic<std::uint64_t> cursor_{kIndexMask};
  std::atomic<std::size_t> done_{0};  // indices finished
};

}  // namespace tovrin::lm::engine
