// One client connection to a PulseAudio server on libpulse's threaded main
// loop, with every wait bounded (see PulseAudioInputSystem.h for the rules on
// timeouts and the quiet period).
//
// A request runs under the main loop's lock: it starts one operation, whose
// callbacks (run on the main loop's thread, also under the lock) write their
// answer where the request told them. The request's data may live on the
// caller's stack: an operation that does not finish in time is cancelled
// before run() returns, and a cancelled operation calls nothing.
#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <string>

namespace tovrin::desktop {

class PulseConnection {
 public:
  PulseConnection(std::string server, std::chrono::milliseconds answerTimeout, std::chrono::milliseconds quietPeriod);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  using Request = std::function<pa_operation*(pa_context*)>;

  // Connects when needed, starts `request` and waits until its operation is
  // done. False when there is no server to talk to, the request could not
  // start, the server went away, or the answer did not come in time.
  bool run(const Request& request);

 private:
  class Lock;

  bool connected();
  bool wait(const std::function<bool()>& done);
  void disconnect();
  void fallQuiet();

  std::string server_;
  std::chrono::milliseconds answerTimeout_;
  std::chrono::milliseconds quietPeriod_;
  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  std::chrono::steady_clock::time_point quietUntil_{};
};

}  // namespace tovrin::desktop
