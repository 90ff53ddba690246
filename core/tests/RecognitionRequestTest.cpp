/*
 * Checks the ways a blocking recognition call can end: with the recogniser's text, with its
 * exception, with a timeout error, or with Cancelled when the caller's own token fires. Each test
 * gives the call a callable that takes a stop token, a time limit and the caller's token, then
 * looks at what comes back or is thrown.
 */
#include "RecognitionRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/TranscriptionError.h"
#include "foundation/Cancellation.h"

namespace tovrin::core {
namespace {

using namespace std::chrono_literals;

// A recognition that never delivers until it is told to stop.
std::string waitForStop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so a wake-up without a stop request goes back to waiting.
  never.wait(lock, stop, [] { return false; });
  throw Cancelled();
}

TEST(RecognitionRequest, ReturnsTheFinalText) {
  EXPECT_EQ(RecognitionRequest::run([](std::stop_token) { return std::string("ola"); }, 60s, {}), "ola");
}

TEST(RecognitionRequest, PassesOnTheRecognisersError) {
  EXPECT_THROW(RecognitionRequest::run([](std::stop_token) -> std::string { throw std::runtime_error("x"); }, 60s, {}),
               std::runtime_error);
}

TEST(RecognitionRequest, TimesOutAndStopsTheRecognition) {
  try {
    RecognitionRequest::run(waitForStop, 50ms, {});
    // Reached only if the call returned normally, which must not pass as a timeout.
    FAIL();
  } catch (const TranscriptionError& error) {
    EXPECT_EQ(error.kind(), TranscriptionError::Kind::timeout);
  }
}

TEST(RecognitionRequest, ALateResultAfterTheTimeOutIsIgnored) {
  std::atomic<bool> delivered{false};
  const auto late = [&](std::stop_token) {
    std::this_thread::sleep_for(500ms);
    delivered = true;
    return std::string("too late");
  };
  EXPECT_THROW(RecognitionRequest::run(late, 20ms, {}), TranscriptionError);
  // The callable holds a reference to this local, so the call may not return before the callable
  // ends. Had it thrown at 20 ms without waiting out the 500 ms sleep, the flag would still be
  // false.
  EXPECT_TRUE(delivered);  // it ran to the end, and its text went nowhere
}

TEST(RecognitionRequest, CancellationResumesTheCallerOnce) {
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // The 60 s limit is far beyond the 50 ms delay, so only the caller's token can end this wait in
  // time.
  EXPECT_THROW(RecognitionRequest::run(waitForStop, 60s, stop.get_token()), Cancelled);
  canceller.join();
}

TEST(RecognitionRequest, ARequestCancelledBeforeItStartsNeverRuns) {
  std::stop_source stop;
  stop.request_stop();
  bool ran = false;
  EXPECT_THROW(RecognitionRequest::run(
                   [&](std::stop_token) {
                     ran = true;
                     return std::string();
                   },
                   60s, stop.get_token()),
               Cancelled);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tovrin::core
