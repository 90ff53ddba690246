// HTTP on libcurl: fetch into memory, download into a file with progress, and
// prompt cancellation through a stop token. TLS certificates and host names
// are always verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::net {

// A transfer that did not produce an HTTP response (no connection, TLS
// failure, timeout, a redirect that is not allowed, a body over its cap).
// what() is one plain English sentence per case.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string url;
  std::string method = "GET";  // "GET" or "POST"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST

  // Whole-transfer limit; none when absent. Measured on a monotonic clock.
  std::optional<std::chrono::milliseconds> timeout;

  // Redirects are followed only when allowed, to https addresses only
  // (http too when allowInsecureRedirects, for tests), at most maxRedirects.
  bool followRedirects = false;
  int maxRedirects = 5;
  bool allowInsecureRedirects = false;

  // Extra CA bundle that is trusted besides the system's (tests pass the
  // certificate of their own server). Verification itself is never off.
  std::optional<std::filesystem::path> caFile;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The address that answered, after any redirects.
  std::string effectiveUrl;
};

// Bytes received so far and the total when the server announced it.
using ProgressCallback = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Sends the request and keeps the body in memory. A body longer than
// maxBodyBytes fails with HttpError. A stop request aborts the transfer
// within a fraction of a second and throws tovrin::Cancelled.
HttpResponse fetch(const HttpRequest& request, std::uint64_t maxBodyBytes, std::stop_token stop);

// Sends the request and writes a 2xx body into `destination` (created or
// truncated). For any other status the file is removed and the response
// carries the status (and at most 64 KiB of its body). Progress is reported
// on the calling thread as bytes of a 2xx body arrive. On HttpError, a write
// failure (std::filesystem::filesystem_error) or cancellation the file is
// removed.
HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                      const ProgressCallback& progress, std::stop_token stop);

// Like download, but goes on from what an earlier, interrupted call left in
// `destination`: asks only for the bytes after those already there (an HTTP
// range request) and appends them when the server answers 206; a 200 answer
// replaces the file with its whole body. A missing file is fetched whole.
// The file is never removed: after a failure or a cancellation it keeps
// what arrived, for the next call to go on from, and for a status other
// than 2xx it is left as it was. A 206 answer is taken to start at the byte
// asked for; callers that need certainty verify the finished file. Progress
// counts the bytes of the whole file.
HttpResponse continueDownload(const HttpRequest& request, const std::filesystem::path& destination,
                              const ProgressCallback& progress, std::stop_token stop);

}  // namespace tovrin::net
