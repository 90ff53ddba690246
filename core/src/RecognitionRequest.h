// One request to the system recogniser. The recognition runs on a thread of
// its own; the caller is resumed exactly once, by whichever comes first of
// the final text, a recogniser error, the time-out and a stop request. Later
// events are ignored. The time-out is a cancellable timer: it ends with the
// request and keeps nothing alive.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace tovrin::core {

class RecognitionRequest {
 public:
  // Recognises and returns the final text; must return soon after its own
  // stop token is requested.
  using Recognition = std::function<std::string(std::stop_token)>;

  // Returns the text, rethrows the recognition's error, throws
  // TranscriptionError(timeout) once `timeout` has passed, or
  // tovrin::Cancelled when `stop` is requested (without starting the
  // recognition when it already was). A recognition still running is asked
  // to stop and waited for before this returns.
  static std::string run(const Recognition& recognition, std::chrono::milliseconds timeout, std::stop_token stop);
};

}  // namespace tovrin::core
