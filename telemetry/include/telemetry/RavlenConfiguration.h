// Where usage statistics and feedback go, and the key that authorises them.
//
// A configuration exists only in validated form. The key is a secret: this
// type never prints it, and no error text or log of the program contains it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::telemetry {

class RavlenConfiguration {
 public:
  // A configuration, or nullopt unless all of these hold:
  // - the endpoint, as written, is an absolute "https://" address (the scheme
  //   in lower case exactly; "HTTPS" and "http" fail) of URL characters only;
  // - it has a host, and no user, password, query or fragment (a path and a
  //   port are allowed);
  // - the key is not empty and holds no control character (line feed,
  //   carriage return, NUL or any other C0 or C1 control, or DEL). Anything
  //   else, spaces included, is kept exactly as given.
  static std::optional<RavlenConfiguration> make(std::string_view endpoint, std::string_view key);

  const std::string& endpoint() const { return endpoint_; }
  const std::string& key() const { return key_; }

  // The endpoint with `path` appended after exactly one slash.
  std::string address(std::string_view path) const;

 private:
  RavlenConfiguration(std::string endpoint, std::string key);

  std::string endpoint_;
  std::string key_;
};

}  // namespace tovrin::telemetry
