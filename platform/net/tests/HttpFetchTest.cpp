/*
 * Exercises fetch() against a local HTTP server: what comes back as a response, what throws, and
 * that a stop ends the call promptly. A status such as 404 or 302 is a response, while a transfer
 * that fails is an HttpError whose exact sentence is checked. The fixture sets up the routes
 * before the server starts, and get() builds a request for one of them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "LocalHttpServer.h"
#include "foundation/Cancellation.h"
#include "net/Http.h"

namespace tovrin::net {
namespace {

using testing::LocalHttpServer;
using namespace std::chrono_literals;

// 1 MiB, far above the replies here, so a cap matters only where a test passes its own.
constexpr std::uint64_t kCap = 1 << 20;

class HttpFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello there", "text/plain");
    });
    // Returns what it received, joined by bars, so one comparison covers both headers and the
    // body. The 201 shows that the status is passed on and not assumed to be 200.
    server_.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.get_header_value("Content-Type") + "|" + req.get_header_value("X-Key") + "|" + req.body,
                      "text/plain");
    });
    server_.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_.routes().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.url("/hello"));
    });
    // Each address redirects to the next number, /loop/0 to /loop/1 and so on, so the redirect
    // limit has to end it.
    server_.routes().Get(R"(/loop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(server_.url("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1)));
    });
    server_.routes().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      server_.stall();
      res.set_content("late", "text/plain");
    });
    server_.start();
  }

  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server_.url(path);
    return request;
  }

  LocalHttpServer server_;
};

TEST_F(HttpFetch, GetReturnsStatusBodyAndAddress) {
  const HttpResponse response = fetch(get("/hello"), kCap, {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello there");
  EXPECT_EQ(response.effectiveUrl, server_.url("/hello"));
}

TEST_F(HttpFetch, PostSendsBodyAndHeaders) {
  HttpRequest request = get("/echo");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"X-Key", "abc"}};
  request.body = R"({"event":"app.opened"})";
  const HttpResponse response = fetch(request, kCap, {});
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"(application/json|abc|{"event":"app.opened"})");
}

TEST_F(HttpFetch, NonSuccessStatusIsAResponse) {
  const HttpResponse response = fetch(get("/missing"), kCap, {});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "not here");
}

TEST_F(HttpFetch, BodyOverTheCapFails) {
  // The body is 11 bytes: a cap of 11 just fits, a cap of 10 does not.
  EXPECT_EQ(fetch(get("/hello"), 11, {}).body, "hello there");
  try {
    fetch(get("/hello"), 10, {});
    FAIL() << "a body over the cap was accepted";
  } catch (const HttpError& error) {
    EXPECT_STREQ(error.what(), "The server's reply is larger than allowed.");
  }
}

TEST_F(HttpFetch, RedirectsAreFollowedOnlyWhenAllowed) {
  HttpRequest request = get("/moved");
  // Without followRedirects the 302 itself is the response.
  EXPECT_EQ(fetch(request, kCap, {}).status, 302);

  request.followRedirects = true;
  request.allowInsecureRedirects = true;
  const HttpResponse followed = fetch(request, kCap, {});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "hello there");
  EXPECT_EQ(followed.effectiveUrl, server_.url("/hello"));
}

TEST_F(HttpFetch, PinnedFailureSentences) {
  HttpRequest toPlainHttp = get("/moved");
  // allowInsecureRedirects stays false, so the http target is refused.
  toPlainHttp.followRedirects = true;

  HttpRequest loop = get("/loop/0");
  loop.followRedirects = true;
  loop.allowInsecureRedirects = true;
  // The moves to /loop/1, /loop/2 and /loop/3 are allowed; the fourth fails.
  loop.maxRedirects = 3;

  HttpRequest timeout = get("/stall");
  timeout.timeout = 200ms;

  // The server is destroyed at the end of the block, leaving an address where nothing is expected
  // to listen.
  std::string closedPort;
  {
    LocalHttpServer closed;
    closed.start();
    closedPort = closed.url("/");
  }
  HttpRequest refused;
  refused.url = closedPort;
  HttpRequest notWeb;
  // Well formed, but neither http nor https, so it is refused before a connection is tried.
  notWeb.url = "ftp://127.0.0.1/file";
  HttpRequest malformed;
  malformed.url = "not an address";

  const struct {
    const char* name;
    HttpRequest request;
    const char* sentence;
  } cases[] = {
      {"redirect to http", toPlainHttp, "The server redirected to an address that is not allowed."},
      {"redirect loop", loop, "The server redirected too many times."},
      {"timeout", timeout, "The request timed out."},
      {"refused", refused, "Could not connect to the server."},
      {"not http", notWeb, "The web address is not valid."},
      {"malformed", malformed, "The web address is not valid."},
  };
  for (const auto& c : cases) {
    try {
      fetch(c.request, kCap, {});
      // Not fatal, so the remaining cases still run; c.name tells which one failed.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const HttpError& error) {
      EXPECT_STREQ(error.what(), c.sentence) << c.name;
    }
  }
}

TEST_F(HttpFetch, HeaderWithLineBreakIsRefused) {
  HttpRequest request = get("/hello");
  // Sent as it stands, this value would add a second header, X-Other. The check throws while the
  // request is being set up, so nothing is sent.
  request.headers = {{"X-Key", "a\r\nX-Other: b"}};
  EXPECT_THROW(fetch(request, kCap, {}), std::invalid_argument);
}

TEST_F(HttpFetch, StopAbortsAStalledRequestPromptly) {
  std::stop_source stop;
  // Declared after stop, so it joins before stop is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(fetch(get("/stall"), kCap, stop.get_token()), Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpFetch, AlreadyStoppedTokenSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  // perform() checks the token before it lets libcurl run the transfer, so the exception comes
  // before a connection is made.
  EXPECT_THROW(fetch(get("/hello"), kCap, stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace tovrin::net
