/*
 * Exercises download() and continueDownload() against a local HTTP server, checking both the
 * response and what is left on disk. Each test starts from a fresh fixture whose routes send a
 * full payload, redirect, fail, stall or break off early, and whose folder holds the destination.
 * The stop tests need a second thread, since the call under test blocks its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "LocalHttpServer.h"
#include "TemporaryFolder.h"
#include "foundation/Cancellation.h"
#include "net/Http.h"

namespace tovrin::net {
namespace {

using testing::LocalHttpServer;
using tovrin::testing::TemporaryFolder;
using namespace std::chrono_literals;

// A file that cannot be opened reads as empty, so comparing it with the payload still fails.
std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class HttpDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3145745 bytes: six times the 512 KiB receive buffer plus 17, so the body cannot arrive in
    // one chunk and does not fill the buffer evenly.
    payload_.resize(3 * 1024 * 1024 + 17);
    // The pattern repeats only after 251 bytes, so misplaced pieces show: the byte at 1000000 is
    // 245, while a whole body appended there would put 0.
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<char>(i * 31 % 251);

    // httplib answers a Range header itself, cutting this body and setting 206; the continued
    // download relies on that.
    server_.routes().Get("/weights", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(payload_, "application/octet-stream");
    });
    server_.routes().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.url("/weights"));
    });
    server_.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
    });
    // Sends a first part, then nothing until the server stops.
    server_.routes().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(payload_.data(), 4096);
                                 server_.stall();
                                 return false;
                               });
    });
    // Announces 1000 bytes, sends 100 and closes.
    server_.routes().Get("/short", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(payload_.data(), 100);
                                 return false;
                               });
    });
    server_.start();
  }

  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server_.url(path);
    return request;
  }

  // Declared before server_, so it is destroyed after the server whose routes read it.
  std::string payload_;
  LocalHttpServer server_;
  TemporaryFolder folder_;
};

TEST_F(HttpDownload, WritesTheBodyAndReportsProgress) {
  const auto destination = folder_ / "weights.part";
  std::vector<std::uint64_t> reports;
  std::optional<std::uint64_t> announced;
  const HttpResponse response = download(
      get("/weights"), destination,
      [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        reports.push_back(received);
        announced = total;
      },
      {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(contentsOf(destination), payload_);
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), payload_.size());
  EXPECT_EQ(announced, payload_.size());
}

TEST_F(HttpDownload, AContinuedDownloadAsksOnlyForTheRestAndAppendsIt) {
  const auto destination = folder_ / "weights.part";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the download looks at its size.
  std::ofstream(destination, std::ios::binary) << payload_.substr(0, 1000000);
  std::vector<std::uint64_t> reports;
  const HttpResponse response = continueDownload(
      get("/weights"), destination, [&](std::uint64_t received, std::optional<std::uint64_t>) { reports.push_back(received); },
      {});
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(contentsOf(destination), payload_);
  ASSERT_FALSE(reports.empty());
  // A count that began at zero would open with at most one 512 KiB chunk, below 1000000.
  EXPECT_GT(reports.front(), 1000000u);
  EXPECT_EQ(reports.back(), payload_.size());
}

TEST_F(HttpDownload, AContinuedDownloadKeepsWhatArrivedAndStartsAfreshWithoutAFile) {
  const auto destination = folder_ / "weights.part";
  std::stop_source stop;
  std::thread stopper([&] {
    // Leaves time for the 4096 bytes to arrive; a stop before them would leave an empty file and
    // fail the comparison below.
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  EXPECT_THROW(continueDownload(get("/stall"), destination, {}, stop.get_token()), Cancelled);
  stopper.join();
  EXPECT_EQ(contentsOf(destination), payload_.substr(0, 4096));
  std::filesystem::remove(destination);
  EXPECT_EQ(continueDownload(get("/weights"), destination, {}, {}).status, 200);
  EXPECT_EQ(contentsOf(destination), payload_);
  // The request asks for bytes from 3145745 on, far past the 15-byte error text, so the server may
  // refuse the range or report the missing page. Neither is 2xx, so the file stays.
  EXPECT_GE(continueDownload(get("/missing"), destination, {}, {}).status, 400);  // 416 or 404
  EXPECT_EQ(contentsOf(destination), payload_);
}

TEST_F(HttpDownload, FollowsARedirectToTheFile) {
  HttpRequest request = get("/moved");
  request.followRedirects = true;
  // The local server's addresses are plain http, which redirects refuse by default.
  request.allowInsecureRedirects = true;
  const auto destination = folder_ / "weights.part";
  const HttpResponse response = download(request, destination, {}, {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.effectiveUrl, server_.url("/weights"));
  EXPECT_EQ(contentsOf(destination), payload_);
}

TEST_F(HttpDownload, NonSuccessStatusKeepsNoFile) {
  const auto destination = folder_ / "weights.part";
  const HttpResponse response = download(get("/missing"), destination, {}, {});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "Entry not found");
  // The file was created before the answer came; it goes because keep() is not called for a 404.
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(HttpDownload, ShortReplyFailsAndKeepsNoFile) {
  const auto destination = folder_ / "weights.part";
  try {
    download(get("/short"), destination, {}, {});
    FAIL() << "a short reply was accepted";
  } catch (const HttpError& error) {
    EXPECT_STREQ(error.what(), "The connection closed before the whole reply arrived.");
  }
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(HttpDownload, StopAbortsAStalledDownloadAndKeepsNoFile) {
  const auto destination = folder_ / "weights.part";
  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  // The first bytes arrive, then the server goes quiet; stop from another thread.
  std::jthread canceller;
  EXPECT_THROW(download(
                   get("/stall"), destination,
                   [&](std::uint64_t, std::optional<std::uint64_t>) {
                     // Only the first report starts the thread, so the stop comes after bytes have
                     // reached the file. The thread is declared after stop, so it joins before
                     // stop is destroyed.
                     if (!canceller.joinable()) {
                       canceller = std::jthread([&] {
                         std::this_thread::sleep_for(100ms);
                         stop.request_stop();
                       });
                     }
                   },
                   stop.get_token()),
               Cancelled);
  // The route stays quiet until the server stops, so it is the cancellation that ends the call
  // this soon.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(HttpDownload, UnwritableDestinationIsAFileError) {
  // O_CREAT does not create folders, so the open fails before a request is sent.
  EXPECT_THROW(download(get("/weights"), folder_ / "no-such-folder" / "weights.part", {}, {}),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace tovrin::net
