#include "telemetry/RavlenClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

#include "StatisticsServer.h"

namespace tovrin::telemetry {
namespace {

using Json = nlohmann::json;
using tovrin::testing::StatisticsServer;

constexpr std::int64_t kMarch1st = 1740821400;  // 2025-03-01T09:30:00Z
constexpr const char* kInstallation = "0F8B3C2E-6A61-4B7C-9D2A-2C9E4E1B7A10";

const AppSignalContext kContext{"app.tovrin.notebooks", "1.4.2+57", "6.1.0", "x86_64", "up_to_16GB"};

class RavlenClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<RavlenClient> makeClient(const std::string& endpointPath = "", bool trustServer = true) {
    RavlenSession session;
    if (trustServer) session.caFile = server.caFile();
    session.timeout = std::chrono::seconds(30);
    session.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    return std::make_unique<RavlenClient>(RavlenConfiguration::make(server.endpoint(endpointPath), "test-key"),
                                          kContext, std::move(session));
  }

  std::vector<std::string> receivedNames() const {
    std::vector<std::string> names;
    for (const auto& request : server.requests()) names.push_back(request.json().value("name", ""));
    return names;
  }

  StatisticsServer server;
  std::atomic<std::int64_t> now{kMarch1st};
};

Json eventBody(const std::string& name, const std::string& timestamp, bool location) {
  return Json{
      {"source", "app.tovrin.notebooks"},
      {"release", "1.4.2+57"},
      {"timestamp", timestamp},
      {"metadata",
       {{"os", "6.1.0"},
        {"architecture", "x86_64"},
        {"memory_class", "up_to_16GB"},
        {"installation_id", kInstallation},
        {"location_opt_in", location}}},
      {"name", name},
      {"properties", Json::object()},
  };
}

// Headers that libcurl adds to every request by itself, and the ones the test
// server adds to describe the connection: what remains is the program's own.
std::set<std::string> programHeaders(const httplib::Headers& headers) {
  static const std::set<std::string> transport = {"Host", "Accept", "Content-Length", "REMOTE_ADDR",
                                                   "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  std::set<std::string> names;
  for (const auto& [name, value] : headers) {
    if (!transport.contains(name)) names.insert(name);
  }
  return names;
}

TEST_F(RavlenClientTest, SendsAnEventAsOneCompactBodyWithOnlyItsTwoHeaders) {
  auto client = makeClient("/api/");
  client->updateConsent(true, kInstallation, true);
  client->track(TovrinEvent::appOpened);
  ASSERT_TRUE(server.waitForRequests(1));

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/api/v1/events");
  EXPECT_EQ(programHeaders(request.headers), (std::set<std::string>{"Authorization", "Content-Type"}));
  EXPECT_EQ(request.header("Authorization"), "Bearer test-key");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.json(), eventBody("app.opened", "2025-03-01T09:30:00Z", true));
  EXPECT_EQ(request.body, request.json().dump());  // no insignificant whitespace
}

TEST_F(RavlenClientTest, TheQueueKeepsTheNewest64AndStampsEachEventWhenQueued) {
  server.hold();
  auto client = makeClient();
  client->updateConsent(true, kInstallation, false);
  client->track(TovrinEvent::appOpened);  // taken by the worker and held by the server
  ASSERT_TRUE(server.waitForRequests(1));

  for (int i = 1; i <= 65; ++i) {
    now = kMarch1st + i;
    client->track(TovrinEvent::notebookQuery);
    EXPECT_LE(client->queuedCount(), RavlenClient::kQueueLimit);
  }
  EXPECT_EQ(client->queuedCount(), 64u);
  now = kMarch1st + 3600;  // sent an hour later, stamped as queued
  server.release();
  ASSERT_TRUE(server.waitForRequests(65));
  client.reset();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 65u);
  EXPECT_EQ(requests[1].json(), eventBody("notebook.query", "2025-03-01T09:30:02Z", false));  // the first queued was dropped
  EXPECT_EQ(requests[64].json()["timestamp"], "2025-03-01T09:31:05Z");
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].path, "/v1/events");
}

TEST_F(RavlenClientTest, WithdrawingConsentDropsTheQueueAndCancelsTheRequestInFlight) {
  server.hold();
  auto client = makeClient();
  client->updateConsent(true, kInstallation, true);
  client->track(TovrinEvent::appOpened);
  ASSERT_TRUE(server.waitForRequests(1));
  client->track(TovrinEvent::notebookQuery);
  client->track(TovrinEvent::updateFound);
  EXPECT_EQ(client->queuedCount(), 2u);

  client->updateConsent(false, std::nullopt, false);
  EXPECT_EQ(client->queuedCount(), 0u);
  EXPECT_TRUE(server.waitForAbandonedRequest());

  // Consent given again at once: nothing of the old queue comes back.
  client->updateConsent(true, kInstallation, true);
  server.release();
  client->track(TovrinEvent::updateFailed);
  ASSERT_TRUE(server.waitForRequests(2));
  client.reset();
  EXPECT_EQ(receivedNames(), (std::vector<std::string>{"app.opened", "update.failed"}));
}

TEST_F(RavlenClientTest, AFailedEventIsLostAndNeverRetried) {
  auto client = makeClient();
  client->updateConsent(true, kInstallation, true);
  server.respondWith(500);
  client->track(TovrinEvent::appOpened);
  ASSERT_TRUE(server.waitForRequests(1));
  server.respondWith(404);
  client->track(TovrinEvent::notebookQuery);
  ASSERT_TRUE(server.waitForRequests(2));
  server.respondWith(200);
  client->track(TovrinEvent::updateFound);  // one worker sends in order: a retry would come before it
  ASSERT_TRUE(server.waitForRequests(3));
  client.reset();
  EXPECT_EQ(receivedNames(), (std::vector<std::string>{"app.opened", "notebook.query", "update.found"}));
}

TEST_F(RavlenClientTest, NothingIsQueuedWithoutConsentConfigurationOrInstallation) {
  auto client = makeClient();
  client->track(TovrinEvent::appOpened);  // consent is off at first
  client->updateConsent(true, std::nullopt, true);
  client->track(TovrinEvent::appOpened);
  EXPECT_EQ(client->queuedCount(), 0u);

  RavlenClient unconfigured(std::nullopt, kContext);
  unconfigured.updateConsent(true, kInstallation, true);
  unconfigured.track(TovrinEvent::appOpened);
  EXPECT_EQ(unconfigured.queuedCount(), 0u);
  EXPECT_FALSE(unconfigured.sendFeedback("Hello", false));

  client->updateConsent(true, kInstallation, true);
  client->track(TovrinEvent::updateInstalled);
  ASSERT_TRUE(server.waitForRequests(1));
  client.reset();
  EXPECT_EQ(receivedNames(), (std::vector<std::string>{"update.installed"}));
}

TEST_F(RavlenClientTest, TheCityFlagIsSetOnlyWhenBothChoicesAreOn) {
  auto client = makeClient();
  client->updateConsent(true, kInstallation, false);
  client->track(TovrinEvent::appOpened);
  ASSERT_TRUE(server.waitForRequests(1));
  client->updateConsent(true, kInstallation, true);
  client->track(TovrinEvent::appOpened);
  ASSERT_TRUE(server.waitForRequests(2));
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].json()["metadata"]["location_opt_in"], false);
  EXPECT_EQ(requests[1].json()["metadata"]["location_opt_in"], true);
}

TEST_F(RavlenClientTest, FeedbackIsTrimmedAndSentAtOnceWithoutConsent) {
  auto client = makeClient("/api");
  now = kMarch1st + 61;
  EXPECT_TRUE(client->sendFeedback("  \n The export button is hidden.\t\n", true));
  EXPECT_TRUE(client->sendFeedback("Lovely app", false));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/feedback");
  EXPECT_EQ(programHeaders(requests[0].headers), (std::set<std::string>{"Authorization", "Content-Type"}));
  EXPECT_EQ(requests[0].json(), (Json{
                                    {"source", "app.tovrin.notebooks"},
                                    {"release", "1.4.2+57"},
                                    {"timestamp", "2025-03-01T09:31:01Z"},
                                    {"metadata", {{"os", "6.1.0"}, {"architecture", "x86_64"}, {"memory_class", "up_to_16GB"}}},
                                    {"message", "The export button is hidden."},
                                    {"category", "bug"},
                                }));
  EXPECT_EQ(requests[1].json()["category"], "feedback");
  EXPECT_EQ(requests[0].body, requests[0].json().dump());
}

TEST_F(RavlenClientTest, FeedbackLengthIsCountedInUtf16UnitsAfterTrimming) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // outside the BMP: 2 units
  std::string thousandEmoji;
  for (int i = 0; i < 1000; ++i) thousandEmoji += emoji;
  const struct {
    const char* name;
    std::string message;
    bool sent;
  } cases[] = {
      {"empty", "", false},
      {"only white space", " \n\t\r\n ", false},
      {"2000 letters", std::string(2000, 'a'), true},
      {"2001 letters", std::string(2001, 'a'), false},
      {"1000 emoji", thousandEmoji, true},
      {"1000 emoji and a letter", thousandEmoji + "a", false},
      {"2000 letters inside white space", "\n " + std::string(2000, 'a') + " \n", true},
      {"invalid UTF-8", "\xff\xfe", false},
  };
  auto client = makeClient();
  std::size_t expectedRequests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client->sendFeedback(c.message, false), c.sent);
    if (c.sent) ++expectedRequests;
    EXPECT_EQ(server.requests().size(), expectedRequests);
  }
}

TEST_F(RavlenClientTest, OnlyA2xxAnswerCountsAsDelivered) {
  auto client = makeClient();
  const std::pair<int, bool> cases[] = {{200, true}, {204, true}, {299, true}, {404, false}, {500, false}, {302, false}};
  for (const auto& [status, delivered] : cases) {
    server.respondWith(status, status == 302 ? server.endpoint("/elsewhere") : "");
    EXPECT_EQ(client->sendFeedback("Hello", false), delivered) << status;
  }
  // The redirect was not followed.
  EXPECT_EQ(server.requests().size(), std::size(cases));
  for (const auto& request : server.requests()) EXPECT_EQ(request.path, "/v1/feedback");
}

TEST_F(RavlenClientTest, AnUntrustedCertificateOrAnUnreachableServiceIsAFailure) {
  EXPECT_FALSE(makeClient("", /*trustServer=*/false)->sendFeedback("Hello", false));
  EXPECT_TRUE(server.requests().empty());

  RavlenClient unreachable(RavlenConfiguration::make("https://127.0.0.1:1", "test-key"), kContext,
                           RavlenSession{.caFile = server.caFile(), .clock = {}});
  EXPECT_FALSE(unreachable.sendFeedback("Hello", false));
}

TEST_F(RavlenClientTest, AStopRequestCancelsAFeedbackSend) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(makeClient()->sendFeedback("Hello", false, stop.get_token()));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tovrin::telemetry
