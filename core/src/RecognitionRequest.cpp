/*
 * Runs a recognition on a worker thread while the caller waits for its result, the deadline or a
 * stop request. Both threads report through a shared Outcome, whose first finish call decides what
 * run returns or throws.
 */
#include "RecognitionRequest.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/TranscriptionError.h"
#include "foundation/Cancellation.h"

namespace tovrin::core {
namespace {

struct Outcome {
  std::mutex mutex;
  // The _any variant is needed because only it can wait with a stop token.
  std::condition_variable_any changed;
  bool finished = false;  // set once, by the first event
  std::optional<std::string> text;
  std::exception_ptr error;

  void finish(std::optional<std::string> value, std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
      text = std::move(value);
      error = std::move(failure);
    }
    changed.notify_all();
  }
};

}  // namespace

std::string RecognitionRequest::run(const Recognition& recognition, std::chrono::milliseconds timeout,
                                    std::stop_token stop) {
  checkCancelled(stop);
  // Taken before the worker starts, so the thread's start-up counts toward the time-out.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto outcome = std::make_shared<Outcome>();
  {
    std::jthread worker([&recognition, outcome](std::stop_token workerStop) {
      try {
        outcome->finish(recognition(workerStop), nullptr);
      } catch (...) {
        // An exception that left the thread function would end the program, so it is carried to
        // the caller instead.
        outcome->finish(std::nullopt, std::current_exception());
      }
    });
    std::unique_lock lock(outcome->mutex);
    outcome->changed.wait_until(lock, stop, deadline, [&] { return outcome->finished; });
    // finish locks the same mutex, so calling it with the lock still held would deadlock.
    lock.unlock();
    // If the worker has already finished, either call below changes nothing and its result stands,
    // even when a stop came just after. If the stop and the deadline coincide, cancellation wins.
    if (stop.stop_requested()) {
      outcome->finish(std::nullopt, std::make_exception_ptr(Cancelled()));
    } else {
      outcome->finish(std::nullopt, std::make_exception_ptr(TranscriptionError(TranscriptionError::Kind::timeout)));
    }
    // Leaving the scope asks the worker to stop and joins it.
  }
  // The worker has been joined, so these fields can be read without the lock. No error means the
  // recognition's text was stored.
  if (outcome->error) std::rethrow_exception(outcome->error);
  return *outcome->text;
}

}  // namespace tovrin::core
