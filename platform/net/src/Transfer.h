// One HTTP exchange on a private libcurl handle: the request's options, a
// body sink, and a wait loop that a stop request interrupts at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <curl/curl.h>

#include "net/Http.h"

namespace tovrin::net {

class Transfer {
 public:
  // Receives the body of the final response, chunk by chunk. What it throws
  // ends the transfer and leaves perform() with that exception.
  using Sink = std::function<void(const char* data, std::size_t size)>;

  // Checks the address (http or https only) and applies the request's
  // options. `request` must outlive the transfer. Throws HttpError.
  explicit Transfer(const HttpRequest& request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs the exchange to its end and returns the HTTP status. Throws
  // tovrin::Cancelled when `stop` is requested before the end, HttpError
  // when no response arrived whole, or what the sink threw.
  long perform(const Sink& sink, std::stop_token stop);

  // The status of the response being received (0 before its headers).
  long status() const;
  // The announced length of the response being received, if any.
  std::optional<std::uint64_t> contentLength() const;
  std::string effectiveUrl() const;

 private:
  static std::size_t receive(char* data, std::size_t size, std::size_t count, void* self);

  const HttpRequest& request_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string caFile_;
  const Sink* sink_ = nullptr;
  std::exception_ptr sinkFailure_;
};

}  // namespace tovrin::net
