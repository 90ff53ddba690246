/*
 * Checks how fetch() treats certificates, by asking a local HTTPS server with a self-signed
 * certificate for a short text. The fixture starts that server before each test, and get() builds
 * a request that names no trusted certificate, so a test that wants the connection to succeed must
 * set caFile itself. The failure cases expect an HttpError with an exact message, which ties these
 * tests to the client's wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "LocalHttpServer.h"
#include "TemporaryFolder.h"
#include "TestCertificate.h"
#include "net/Http.h"

namespace tovrin::net {
namespace {

using testing::LocalHttpServer;
using testing::TestCertificate;
using tovrin::testing::TemporaryFolder;

// A server with the test program's self-signed certificate for 127.0.0.1.
class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LocalHttpServer>(certificate(), TestCertificate::shared().key());
    server_->routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure hello", "text/plain");
    });
    // The port is chosen inside start(), so url() gives a usable address only after this call.
    server_->start();
  }

  std::filesystem::path certificate() const { return TestCertificate::shared().certificate(); }

  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server_->url(path);
    return request;
  }

  TemporaryFolder folder_;
  std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(Https, TrustsTheExtraCertificate) {
  HttpRequest request = get("/hello");
  request.caFile = certificate();
  const HttpResponse response = fetch(request, 1024, {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "secure hello");
}

TEST_F(Https, UnknownCertificateIsRefused) {
  try {
    fetch(get("/hello"), 1024, {});
    // Reached only when fetch() returns normally; without it, a client that accepted the
    // certificate would still pass this test.
    FAIL() << "an unknown certificate was trusted";
  } catch (const HttpError& error) {
    EXPECT_STREQ(error.what(), "The server's certificate could not be verified.");
  }
}

TEST_F(Https, UnreadableCertificateFileFails) {
  HttpRequest request = get("/hello");
  request.caFile = folder_ / "absent.pem";
  try {
    fetch(request, 1024, {});
    FAIL() << "a missing certificate file was accepted";
  } catch (const HttpError& error) {
    EXPECT_STREQ(error.what(), "The trusted certificate file could not be read.");
  }
}

TEST_F(Https, PlainRedirectToHttpsIsFollowed) {
  LocalHttpServer plain;
  plain.routes().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_->url("/hello"));
  });
  plain.start();
  HttpRequest request;
  request.url = plain.url("/moved");
  request.followRedirects = true;
  // The first hop is plain HTTP and needs no certificate; the second does, so this also checks
  // that caFile still applies after the redirect.
  request.caFile = certificate();
  const HttpResponse response = fetch(request, 1024, {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "secure hello");
}

}  // namespace
}  // namespace tovrin::net
