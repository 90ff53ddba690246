// The network side of usage statistics and feedback reports.
//
// Events are encoded when they are queued (with the time, installation
// identifier and city choice of that moment), kept in memory in a queue of at
// most 64 (the oldest is dropped first) and sent one at a time by a single
// worker thread. There is no batching, no retry and no persistence: a failed
// request loses its event. Without a configuration nothing is ever sent.
//
// Consent is decided by the caller through updateConsent. Withdrawing it
// empties the queue and cancels the worker together with its request in
// flight; the worker's generation makes sure nothing queued before the
// withdrawal is sent afterwards.
//
// Requests are POSTs of one compact JSON object to the endpoint plus
// "v1/events" or "v1/feedback", carrying "Authorization: Bearer <key>" and
// "Content-Type: application/json" and nothing else of the program's own;
// redirects are never followed and TLS is always verified. A request counts as
// delivered only for a status from 200 to 299; the response body is not read.
//
// A serialized service object: every operation is a blocking call that is
// safe from any thread. Only sendFeedback waits for the network.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "telemetry/AppSignalContext.h"
#include "telemetry/RavlenConfiguration.h"
#include "telemetry/TovrinEvent.h"

namespace tovrin::telemetry {

// How the client's requests are carried. The defaults make the client's own
// session: the system's trusted certificates and at most 15 seconds per request.
struct RavlenSession {
  // Trusted besides the system's certificates (tests pass their server's).
  std::optional<std::filesystem::path> caFile;
  // Whole-request limit, on a monotonic clock; never more than 60 seconds.
  std::chrono::milliseconds timeout{15'000};
  // The time stamped on bodies; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class RavlenClient {
 public:
  using Session = RavlenSession;

  static constexpr std::size_t kQueueLimit = 64;
  static constexpr std::size_t kFeedbackLimit = 2000;  // UTF-16 code units

  RavlenClient(std::optional<RavlenConfiguration> configuration, AppSignalContext context, Session session = {});
  // Cancels the worker and its request in flight, and waits for it to end.
  ~RavlenClient();

  RavlenClient(const RavlenClient&) = delete;
  RavlenClient& operator=(const RavlenClient&) = delete;

  // On: events may be queued under `installation` (none: track does
  // nothing), with the city estimate only when `location` is also true.
  // Off: forgets the installation, drops every queued event and cancels the
  // worker and its request in flight.
  void updateConsent(bool on, std::optional<std::string> installation, bool location);

  // Queues one event and starts the worker when none runs. Does nothing
  // without consent, configuration or installation identifier.
  void track(TovrinEvent event);

  std::size_t queuedCount() const;

  // "source", "release", "timestamp" (now) and "metadata" ("os",
  // "architecture", "memory_class"): the keys every body starts from.
  nlohmann::json basePayload() const;

  // Sends one report at once, whatever the consent: the message is trimmed of
  // white space and newlines, and refused (false, nothing sent) when that
  // leaves it empty or longer than kFeedbackLimit UTF-16 code units. True only
  // when the service answered with success. A stop request cancels the send.
  bool sendFeedback(std::string_view message, bool isBug, std::stop_token stop = {});

 private:
  struct Worker;

  void drain(std::uint64_t generation, Worker& self, std::stop_token stop);
  bool post(const std::string& body, std::string_view path, std::stop_token stop) const;
  std::string timestamp() const;

  const std::optional<RavlenConfiguration> configuration_;
  const AppSignalContext context_;
  const Session session_;

  mutable std::mutex mutex_;
  bool consent_ = false;
  bool locationConsent_ = false;
  std::optional<std::string> installation_;
  std::deque<std::string> queue_;  // encoded bodies, oldest first
  Worker* worker_ = nullptr;       // the worker of the current generation, if any
  std::uint64_t generation_ = 0;   // grows at every withdrawal of consent
  std::list<Worker> workers_;      // threads not yet joined, the current one included
};

}  // namespace tovrin::telemetry
