// A cpp-httplib server on 127.0.0.1 for tests and benchmarks: register routes,
// start it, point requests at url(). Stopped and joined on destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

namespace tovrin::net::testing {

class LocalHttpServer {
 public:
  // Plain HTTP.
  LocalHttpServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}

  // HTTPS with the given PEM certificate and key.
  LocalHttpServer(const std::filesystem::path& certificate, const std::filesystem::path& key)
      : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())), scheme_("https") {
    if (!server_->is_valid()) throw std::runtime_error("The test server's certificate could not be loaded.");
  }

  ~LocalHttpServer() {
    stopping_ = true;
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Routes are added before start().
  httplib::Server& routes() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("The test server could not bind a port.");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // Handlers that wait on purpose poll this and return once the server stops.
  bool stopping() const { return stopping_; }

  // Waits in a handler until the server stops.
  void stall() const {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace tovrin::net::testing
