// A stand-in for the statistics service: an HTTPS server on 127.0.0.1 with a
// certificate made at test time, which records every request it receives.
// It can answer with any status and can hold requests open until released,
// noticing when a client gives up on a held request.
#pragma once

#include <csignal>
#include <filesystem>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LocalHttpServer.h"
#include "TestCertificate.h"

namespace tovrin::testing {

class StatisticsServer {
 public:
  struct Request {
    std::string path;
    httplib::Headers headers;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
    std::string header(const std::string& name) const {
      const auto found = headers.find(name);
      return found == headers.end() ? std::string() : found->second;
    }
  };

  StatisticsServer()
      : server_(net::testing::TestCertificate::shared().certificate(),
                net::testing::TestCertificate::shared().key()) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      bool holdThis = false;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.path, request.headers, request.body});
        response.status = status_;
        if (!location_.empty()) response.set_header("Location", location_);
        holdThis = holding_;
      }
      changed_.notify_all();
      if (!holdThis) return;
      // The answer is withheld until release(); a client that hangs up first
      // is counted as having abandoned the request.
      response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        while (holding_ && !server_.stopping()) {
          // A write is how a closed connection shows: it fails once the client is gone.
          if (!sink.write(" ", 1)) {
            ++abandoned_;
            changed_.notify_all();
            return false;
          }
          changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        sink.done();
        return true;
      });
    };
    server_.routes().Post(".*", handler);
    server_.routes().Get(".*", handler);
    server_.start();
  }

  ~StatisticsServer() { release(); }

  // The service's base address, optionally with a path of its own.
  std::string endpoint(const std::string& path = "") const { return server_.base() + path; }
  std::filesystem::path caFile() const { return net::testing::TestCertificate::shared().certificate(); }
  httplib::Server& routes() { return server_.routes(); }

  // The status of every answer from now on, with a Location header when given.
  void respondWith(int status, std::string location = "") {
    std::lock_guard lock(mutex_);
    status_ = status;
    location_ = std::move(location);
  }
  // Requests that arrive from now on wait until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits (at most 30 s) until `count` requests have arrived.
  bool waitForRequests(std::size_t count) { return waitFor([&] { return requests_.size() >= count; }); }
  // Waits (at most 30 s) until a client has hung up on a held request.
  bool waitForAbandonedRequest() { return waitFor([&] { return abandoned_ > 0; }); }

 private:
  template <class Condition>
  bool waitFor(Condition condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), condition);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  int status_ = 200;
  std::string location_;
  bool holding_ = false;
  int abandoned_ = 0;
  // Last, so it stops (and its handlers end) before the members they use go.
  net::testing::LocalHttpServer server_;
};

}  // namespace tovrin::testing
