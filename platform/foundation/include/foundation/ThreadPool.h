// A fixed set of worker threads for the data-parallel loops of inference.
//
// parallelFor splits an index range into shares, one for the calling thread
// and one for each worker, which each takes in steps; a thread done with its
// own share takes steps left in the others. It returns once every step has
// run. The caller never waits for a worker that has not joined yet or runs
// no step (on a busy machine a worker may not be scheduled for a while): the
// others take its share, and only steps still running are waited for.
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
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tovrin {

class ThreadPool {
 public:
  using Body = std::function<void(std::size_t begin, std::size_t end)>;

  // `threads` counts the caller too; 1 runs everything inline.
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Bytes that the loop after a parallelFor will read.
  struct Range {
    const void* first = nullptr;
    std::size_t bytes = 0;
  };
  static constexpr std::size_t kMaxNext = 12;

  // Runs body over [0, count) in chunks of at least `grain` indices.
  //
  // A thread that has run out of steps asks its caches for the front of
  // its equal part of each range of `next` (up to kMaxNext, and up to half
  // a megabyte in all): a worker until the next loop begins, the caller
  // until this one ends. Between two loops of a decoding step memory lies
  // idle while the caller works alone: so the next product's weights
  // arrive during that time, not after it. The ranges need not outlive the
  // call: asking the caches for bytes never faults, even once they are
  // unmapped.
  void parallelFor(std::size_t count, std::size_t grain, const Body& body, std::span<const Range> next = {});

  // The process's pool, one thread per core the process may use.
  static ThreadPool& shared();

 private:
  // Each participant (the caller is number 0) owns an equal, contiguous
  // share of a loop and takes steps from its front; one that has finished
  // takes steps from the back of the others' shares. Owners read long runs
  // of rows, whose memory streams well, and a core that is slow or
  // interrupted leaves the rest of its share to the others. A share's word
  // holds the loop's tag, so that a worker still holding a finished loop's
  // word cannot take from the next loop. The caller does not set the words
  // up: the first thread to reach a share finds an earlier loop's tag there
  // and takes the share as whole, so a worker's own word is usually still in
  // its cache when it joins.
  //
  // Handing a loop over costs a few transfers of cache lines between cores,
  // each a quarter of a microsecond across this kind of machine, and a
  // decoding step hands over a couple of hundred loops: so what a worker
  // reads to join a loop is one line, written only between loops, and each
  // participant counts what it has finished in a line of its own, which the
  // caller reads all at once, rather than all adding in turn to one.
  struct alignas(64) Participant {
    std::atomic<std::uint64_t> word{0};  // tag | front | back of its share
    alignas(64) std::atomic<std::size_t> finished{0};  // indices, over all loops so far
  };
  struct alignas(64) Loop {
    std::atomic<std::uint64_t> generation{0};  // a new loop, or the end; its low bits are the tag
    std::atomic<const Body*> body{nullptr};
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> grain{1};
    std::atomic<std::size_t> step{1};
  };
  static constexpr unsigned kEndBits = 22;
  static constexpr std::uint64_t kEndMask = (std::uint64_t{1} << kEndBits) - 1;
  static constexpr std::uint64_t kTagMask = (std::uint64_t{1} << (64 - 2 * kEndBits)) - 1;
  static constexpr std::size_t kStepsPerShare = 16;

  void workerLoop(unsigned index);
  void runLoop(std::size_t count, std::size_t grain, const Body& body, std::span<const Range> next);
  // Asks the caches for this participant's part of the next ranges of the
  // loop of `generation`, until stop() (checked between pieces) holds.
  template <typename Stop>
  void readAhead(unsigned self, std::uint64_t generation, const Stop& stop);
  void participate(unsigned self, std::uint64_t tag);
  // Runs one step of a share of the loop tagged `tag`; returns its length,
  // 0 if none is left.
  std::size_t takeStep(unsigned share, bool fromFront, std::uint64_t tag);

  std::vector<std::thread> workers_;
  std::mutex callMutex_;  // one loop at a time
  std::size_t finished_ = 0;  // indices of all loops so far, under callMutex_

  Loop loop_;  // written only while no step of a loop can be taken
  std::unique_ptr<Participant[]> participants_;
  // The next ranges of the last two loops, by the parity of their
  // generations: a worker may still read one loop's while the caller writes
  // the next one's. One that falls two loops behind may read them as the
  // caller rewrites them, which at worst asks for bytes that nobody needs,
  // until it sees the generation move on.
  struct NextRange {
    std::atomic<const void*> first{nullptr};
    std::atomic<std::size_t> bytes{0};
  };
  struct alignas(64) NextRanges {
    std::atomic<std::size_t> count{0};
    NextRange ranges[kMaxNext];
  };
  NextRanges next_[2];
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<unsigned> sleepers_{0};  // workers waiting on wake_
  std::atomic<bool> stopping_{false};
};

}  // namespace tovrin
