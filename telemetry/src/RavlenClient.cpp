#include "telemetry/RavlenClient.h"

#include <algorithm>
#include <ctime>
#include <thread>
#include <utility>

#include "foundation/Unicode.h"
#include "net/Http.h"

namespace tovrin::telemetry {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::milliseconds kRequestLimit{60'000};
// The body of an answer is never looked at; a small cap keeps a misbehaving
// service from filling memory.
constexpr std::uint64_t kResponseLimit = 1 << 20;

// ISO 8601 in UTC with whole seconds, e.g. 2025-03-01T09:30:00Z.
std::string internetDateTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

}  // namespace

struct RavlenClient::Worker {
  // Joined in the body, while `finished` is still alive for the thread to set.
  ~Worker() {
    thread.request_stop();
    if (thread.joinable()) thread.join();
  }

  std::jthread thread;
  bool finished = false;  // guarded by the client's mutex
};

RavlenClient::RavlenClient(std::optional<RavlenConfiguration> configuration, AppSignalContext context,
                           Session session)
    : configuration_(std::move(configuration)), context_(std::move(context)), session_(std::move(session)) {}

RavlenClient::~RavlenClient() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) worker.thread.request_stop();
    all.splice(all.end(), workers_);
    worker_ = nullptr;
  }
  // Joined here, with the lock free, because the workers take it to finish.
  all.clear();
}

void RavlenClient::updateConsent(bool on, std::optional<std::string> installation, bool location) {
  std::lock_guard lock(mutex_);
  consent_ = on;
  locationConsent_ = on && location;
  if (on) {
    installation_ = std::move(installation);
    return;
  }
  installation_.reset();
  ++generation_;
  queue_.clear();
  if (worker_ != nullptr) {
    worker_->thread.request_stop();
    worker_ = nullptr;
  }
}

void RavlenClient::track(TovrinEvent event) {
  std::list<Worker> finished;  // joined after the lock is released
  std::lock_guard lock(mutex_);
  if (!consent_ || !configuration_ || !installation_) return;

  Json body = basePayload();
  body["metadata"]["installation_id"] = *installation_;
  body["metadata"]["location_opt_in"] = locationConsent_;
  body["name"] = eventName(event);
  body["properties"] = Json::object();
  std::string encoded;
  try {
    encoded = body.dump();
  } catch (const Json::exception&) {
    return;  // a context that is not valid UTF-8: the event is dropped
  }
  if (queue_.size() >= kQueueLimit) queue_.pop_front();
  queue_.push_back(std::move(encoded));

  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->finished) finished.splice(finished.end(), workers_, it);
    it = next;
  }
  if (worker_ == nullptr) {
    Worker& worker = workers_.emplace_back();
    worker_ = &worker;
    worker.thread = std::jthread(
        [this, &worker, generation = generation_](std::stop_token stop) { drain(generation, worker, stop); });
  }
}

std::size_t RavlenClient::queuedCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

Json RavlenClient::basePayload() const {
  return Json{
      {"source", context_.app},
      {"release", context_.release},
      {"timestamp", timestamp()},
      {"metadata", context_.metadata()},
  };
}

void RavlenClient::drain(std::uint64_t generation, Worker& self, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (consent_ && generation == generation_ && !stop.stop_requested() && !queue_.empty()) {
    // The body leaves the queue before it is sent; a failed send loses it.
    std::string body = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    post(body, "v1/events", stop);
    lock.lock();
  }
  // A worker of an older generation leaves the slot to the newer one.
  if (generation == generation_ && worker_ == &self) worker_ = nullptr;
  self.finished = true;
}

bool RavlenClient::sendFeedback(std::string_view message, bool isBug, std::stop_token stop) {
  if (!foundation::isValidUtf8(message)) return false;
  const std::string trimmed = foundation::trimWhitespaceAndNewlines(message);
  if (trimmed.empty() || foundation::utf16Length(trimmed) > kFeedbackLimit) return false;

  Json body = basePayload();
  body["message"] = trimmed;
  body["category"] = isBug ? "bug" : "feedback";
  std::string encoded;
  try {
    encoded = body.dump();
  } catch (const Json::exception&) {
    return false;
  }
  return post(encoded, "v1/feedback", stop);
}

bool RavlenClient::post(const std::string& body, std::string_view path, std::stop_token stop) const {
  if (!configuration_ || stop.stop_requested()) return false;
  net::HttpRequest request;
  request.url = configuration_->address(path);
  request.method = "POST";
  request.headers = {{"Authorization", "Bearer " + configuration_->key()}, {"Content-Type", "application/json"}};
  request.body = body;
  request.timeout = std::min(session_.timeout, kRequestLimit);
  request.followRedirects = false;
  request.caFile = session_.caFile;
  try {
    const auto response = net::fetch(request, kResponseLimit, stop);
    return response.status >= 200 && response.status <= 299;
  } catch (const std::exception&) {
    // Transport errors, time-outs and cancellation all count as not delivered.
    return false;
  }
}

std::string RavlenClient::timestamp() const {
  return internetDateTime(session_.clock ? session_.clock() : std::chrono::system_clock::now());
}

}  // namespace tovrin::telemetry
