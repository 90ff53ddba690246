// Holds the threads that reach wait() while it is closed, so a test can stop
// work where it wants it. It starts closed.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tovrin::notebooks::testing {

class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // From now on, threads wait again; waiting() counts from 0.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    waiting_ = 0;
  }
  // The threads that reached wait() since the gate was made or last closed.
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

}  // namespace tovrin::notebooks::testing
