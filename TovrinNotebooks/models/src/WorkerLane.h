// One worker thread that runs jobs one after another, in the order they were
// posted. Closing it drops the jobs that have not started and waits a bounded
// time for the running one; a job still running after that finishes on its
// own, on a thread that no longer belongs to anyone, so a job must keep alive
// (by shared_ptr) everything it uses.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin::notebooks {

class WorkerLane {
 public:
  WorkerLane();
  // close() with no wait, unless closed before.
  ~WorkerLane();

  WorkerLane(const WorkerLane&) = delete;
  WorkerLane& operator=(const WorkerLane&) = delete;

  // Queues `job`; dropped once the lane is closed.
  void post(std::function<void()> job);

  // Returns true when the thread ended within `wait`.
  bool close(std::chrono::milliseconds wait);

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool closed_ = false;
};

}  // namespace tovrin::notebooks
