// The worker pool of inference: every index runs exactly once, loops in
// quick succession stay apart, a stalled or sleeping thread holds nothing up.
#include "foundation/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

// Loops of different sizes in quick succession: a worker still busy with one
// loop's last claim, or still reading ahead after it, must never take
// indices from the next. Every other loop has fewer indices than threads,
// so that some shares are empty: a late worker must not mistake one left
// from such a loop for a whole share of the next.
TEST(ThreadPoolTest, BackToBackLoopsRunEveryIndexOnce) {
  ThreadPool pool(8);
  std::vector<std::atomic<int>> seen(300);
  const std::vector<std::byte> weights(std::size_t{64} << 20);
  const ThreadPool::Range next[] = {{weights.data(), weights.size()}, {weights.data(), 4096}};
  for (int round = 0; round < 2000; ++round) {
    const auto count = static_cast<std::size_t>(round % 2 == 0 ? 1 + round % 7 : 1 + (round * 37) % 300);
    for (std::size_t i = 0; i < count; ++i) seen[i].store(0, std::memory_order_relaxed);
    pool.parallelFor(
        count, 1 + round % 3,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
        },
        std::span<const ThreadPool::Range>(next, static_cast<std::size_t>(round % 3)));
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << "round " << round << ", index " << i;
  }
}

// The calling thread stalls in its first step; the workers finish their own
// shares and take the rest of its share meanwhile.
TEST(ThreadPoolTest, OthersTakeTheShareOfAStalledThread) {
  ThreadPool pool(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::atomic<int>> seen(4096);
  std::atomic<std::size_t> byCaller{0};
  std::atomic<bool> stalled{false};
  pool.parallelFor(seen.size(), 1, [&](std::size_t begin, std::size_t end) {
    if (std::this_thread::get_id() == caller) {
      byCaller += end - begin;
      if (!stalled.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
  });
  for (const auto& count : seen) ASSERT_EQ(count.load(), 1);
  EXPECT_LT(byCaller.load(), seen.size() / 4) << "the caller ran its whole share";
}

// Workers idle for longer than they spin go to sleep; each loop after that
// must wake them. The caller's first step waits for a second thread, which
// only a woken worker can be: a lost wake-up shows as a step left alone.
TEST(ThreadPoolTest, SleepingWorkersWakeForTheNextLoop) {
  ThreadPool pool(4);
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::mutex mutex;
    std::condition_variable joined;
    std::set<std::thread::id> threads;
    bool alone = false;
    pool.parallelFor(4, 1, [&](std::size_t, std::size_t) {
      std::unique_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
      joined.notify_all();
      if (!joined.wait_for(lock, std::chrono::seconds(5), [&] { return threads.size() >= 2; })) alone = true;
    });
    ASSERT_FALSE(alone) << "no worker woke in round " << round;
  }
}

TEST(ThreadPoolTest, RunsEveryIndexExactlyOnce) {
  ThreadPool pool(4);
  std::vector<int> seen(10007, 0);
  for (int round = 0; round < 3; ++round) {
    pool.parallelFor(seen.size(), 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
  }
  for (int count : seen) ASSERT_EQ(count, 3);
}

}  // namespace
}  // namespace tovrin
