// A fixed set of worker threads for the data-parallel loops of inference.
//
// parallelFor splits an index range into chunks that the workers and the
// calling thread take in turn; it returns once every chunk has run. The
// caller never waits for a worker that has not joined yet (on a busy
// machine a worker may not be scheduled for a while): it runs the chunks
// itself, closes the loop, and waits only for workers still inside it.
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
  void runChunks();

  std::vector<std::thread> workers_;
  std::mutex callMutex_;  // one loop at a time

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};

  const Body* body_ = nullptr;
  std::size_t count_ = 0;
  std::size_t chunk_ = 1;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> open_{false};     // the loop accepts workers
  std::atomic<unsigned> entered_{0};  // workers inside the loop
};

}  // namespace tovrin::lm::engine
