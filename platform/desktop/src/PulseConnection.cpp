/*
 * Turns libpulse's asynchronous calls into blocking ones with a time limit. The main loop runs on
 * its own thread; run() takes its lock, connects if needed, starts the request and sleeps in
 * wait() until a state callback or the timer signals. A lost connection is dropped and tried anew
 * on the next run(), whereas a server that stays silent starts a quiet period in which run() fails
 * at once.
 */
#include "PulseConnection.h"

#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <new>

namespace tovrin::desktop {
namespace {

// The 0 lets the loop's thread go on without waiting for the woken thread to confirm.
void wakeWaiter(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void onContextState(pa_context*, void* loop) { wakeWaiter(static_cast<pa_threaded_mainloop*>(loop)); }

void onOperationState(pa_operation*, void* loop) { wakeWaiter(static_cast<pa_threaded_mainloop*>(loop)); }

// Lives on the stack of wait(), which frees the timer before it returns.
struct Deadline {
  pa_threaded_mainloop* loop;
  bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* deadline = static_cast<Deadline*>(data);
  deadline->passed = true;
  wakeWaiter(deadline->loop);
}

// Also true while the context is still connecting, so it tells "not failed" and not "ready".
bool contextIsGood(pa_context* context) { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }

}  // namespace

class PulseConnection::Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

PulseConnection::PulseConnection(std::string server, std::chrono::milliseconds answerTimeout,
                                 std::chrono::milliseconds quietPeriod)
    : server_(std::move(server)),
      answerTimeout_(answerTimeout),
      quietPeriod_(quietPeriod),
      loop_(pa_threaded_mainloop_new()) {
  if (loop_ == nullptr) throw std::bad_alloc();
  // A constructor that throws gets no destructor call, so the loop is freed here by hand.
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    throw std::bad_alloc();
  }
}

PulseConnection::~PulseConnection() {
  {
    // The inner block releases the lock before the loop is stopped: stopping joins the loop's
    // thread, which may need the lock to finish.
    Lock lock(loop_);
    disconnect();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::run(const Request& request) {
  Lock lock(loop_);
  if (!connected()) return false;
  pa_operation* operation = request(context_);
  if (operation == nullptr) return false;
  // The lock has been held since the request started, so the operation cannot complete unseen
  // before this callback is set.
  pa_operation_set_state_callback(operation, &onOperationState, loop_);
  const bool finished =
      wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  // Finished is not the same as done: an operation that was cancelled, for instance because the
  // connection broke, has also stopped running.
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  if (!finished) {
    pa_operation_cancel(operation);
    // A context that is still good means silence. A failed one is left for the next connected() to
    // replace, without a quiet period.
    if (contextIsGood(context_)) fallQuiet();
  }
  pa_operation_unref(operation);
  return done;
}

// Under the lock.
bool PulseConnection::connected() {
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  disconnect();
  if (std::chrono::steady_clock::now() < quietUntil_) return false;

  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tovrin");
  if (context_ == nullptr) return false;
  pa_context_set_state_callback(context_, &onContextState, loop_);
  // An empty server name selects libpulse's default, and the flag keeps libpulse from starting a
  // server itself.
  if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
      0) {
    disconnect();
    return false;
  }
  const bool settled = wait([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
  if (settled) return true;
  if (contextIsGood(context_)) {
    fallQuiet();
  } else {
    disconnect();
  }
  return false;
}

// Under the lock. Waits until `done` holds, the context fails, or the answer
// timeout passes; true when `done` holds.
bool PulseConnection::wait(const std::function<bool()>& done) {
  Deadline deadline{loop_};
  const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(answerTimeout_).count();
  pa_time_event* timer =
      pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout), &onDeadline, &deadline);
  // Without a timer the wait would have no limit, so the present state is the answer.
  if (timer == nullptr) return done();
  while (!done() && contextIsGood(context_) && !deadline.passed) pa_threaded_mainloop_wait(loop_);
  // The timer points at the local `deadline` and must go first. The condition is then tested once
  // more, so an answer that came together with the deadline still counts.
  pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return done();
}

// Under the lock.
void PulseConnection::disconnect() {
  if (context_ == nullptr) return;
  // Detached first, so that the disconnect does not signal the loop.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

// Under the lock: the server is there but silent.
void PulseConnection::fallQuiet() {
  disconnect();
  quietUntil_ = std::chrono::steady_clock::now() + quietPeriod_;
}

}  // namespace tovrin::desktop
