/*
 * Runs posted jobs on a detached thread that shares its state with the lane. The mutex guards the
 * queue and both flags; one condition variable announces new jobs, closing, and the thread's end.
 */
#include "WorkerLane.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovrin::notebooks {

struct WorkerLane::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  bool closing = false;
  bool ended = false;

  void runJobs() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [this] { return closing || !jobs.empty(); });
      // Closing is tested before a job is taken, so nothing new starts after it.
      if (closing) break;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      // Runs unlocked, so jobs can be posted and the lane closed meanwhile. A job must not throw:
      // nothing here catches it, and the process would terminate.
      job();
      job = nullptr;  // release what the job holds before waiting again
      lock.lock();
    }
    ended = true;
    changed.notify_all();
  }
};

WorkerLane::WorkerLane() : state_(std::make_shared<State>()) {
  // The thread holds the state, so it may outlive the lane.
  std::thread([state = state_] { state->runJobs(); }).detach();
}

WorkerLane::~WorkerLane() {
  if (!closed_) close(std::chrono::milliseconds(0));
}

void WorkerLane::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing) return;
    state_->jobs.push_back(std::move(job));
  }
  state_->changed.notify_all();
}

bool WorkerLane::close(std::chrono::milliseconds wait) {
  closed_ = true;
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  dropped.swap(state_->jobs);
  state_->changed.notify_all();
  // With a wait of zero this just reports whether the thread has already ended.
  const bool ended = state_->changed.wait_for(lock, wait, [this] { return state_->ended; });
  lock.unlock();
  return ended;  // `dropped` goes here, outside the lock
}

}  // namespace tovrin::notebooks
