#include "telemetry/RavlenConfiguration.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin::telemetry {
namespace {

struct ConfigurationCase {
  std::string endpoint;
  std::string key;
  bool valid;
};

TEST(RavlenConfiguration, ValidatesTheEndpointAsWrittenAndTheKey) {
  const ConfigurationCase cases[] = {
      {"https://stats.example.com", "secret", true},
      {"https://stats.example.com:8443/base/path", "secret", true},
      {"https://127.0.0.1:1", "secret", true},
      {"https://[::1]:8443/", "secret", true},
      {"https://stats.example.com/a%20b", "secret", true},
      {"https://stats.example.com", "key with spaces ", true},
      {"https://stats.example.com", "\xc3\xa9t\xc3\xa9", true},  // non-ASCII letters are kept
      {"http://stats.example.com", "secret", false},
      {"HTTPS://stats.example.com", "secret", false},
      {"Https://stats.example.com", "secret", false},
      {"stats.example.com", "secret", false},
      {"//stats.example.com", "secret", false},
      {"https://", "secret", false},
      {"https:///path", "secret", false},
      {"https://:443", "secret", false},
      {"https://user@stats.example.com", "secret", false},
      {"https://user:password@stats.example.com", "secret", false},
      {"https://stats.example.com?x=1", "secret", false},
      {"https://stats.example.com/path?", "secret", false},
      {"https://stats.example.com#top", "secret", false},
      {"https://stats.example.com:99999", "secret", false},
      {"https://stats.example.com:80a", "secret", false},
      {"https://stats example.com", "secret", false},
      {"https://stats.example.com/a b", "secret", false},
      {"https://stats.example.com/%zz", "secret", false},
      {"https://stats.example.com/%2", "secret", false},
      {"https://[::1", "secret", false},
      {" https://stats.example.com", "secret", false},
      {"", "secret", false},
      {"https://stats.example.com", "", false},
      {"https://stats.example.com", "sec\nret", false},
      {"https://stats.example.com", "secret\r", false},
      {std::string("https://stats.example.com"), std::string("sec\0ret", 7), false},
      {"https://stats.example.com", "sec\tret", false},
      {"https://stats.example.com", "sec\x7fret", false},
      {"https://stats.example.com", "sec\xc2\x85ret", false},  // NEL, a C1 control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);  // the key is never shown, not even by a test
    EXPECT_EQ(RavlenConfiguration::make(c.endpoint, c.key).has_value(), c.valid);
  }
}

TEST(RavlenConfiguration, KeepsTheKeyExactly) {
  const auto configuration = RavlenConfiguration::make("https://stats.example.com", " key ");
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->key(), " key ");
  EXPECT_EQ(configuration->endpoint(), "https://stats.example.com");
}

TEST(RavlenConfiguration, AppendsRequestPathsAfterExactlyOneSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://stats.example.com", "https://stats.example.com/v1/events"},
      {"https://stats.example.com/", "https://stats.example.com/v1/events"},
      {"https://stats.example.com:8443/api", "https://stats.example.com:8443/api/v1/events"},
      {"https://stats.example.com/api/", "https://stats.example.com/api/v1/events"},
      {"https://stats.example.com/api//", "https://stats.example.com/api/v1/events"},
  };
  for (const auto& [endpoint, expected] : cases) {
    EXPECT_EQ(RavlenConfiguration::make(endpoint, "k")->address("v1/events"), expected) << endpoint;
  }
}

}  // namespace
}  // namespace tovrin::telemetry
