// One self-signed certificate for 127.0.0.1 per test program, made with the
// openssl command on first use; it serves as its own certificate authority
// for the client.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "TemporaryFolder.h"

namespace tovrin::net::testing {

class TestCertificate {
 public:
  static const TestCertificate& shared() {
    static const TestCertificate certificate;
    return certificate;
  }
  std::filesystem::path certificate() const { return folder_ / "cert.pem"; }
  std::filesystem::path key() const { return folder_ / "key.pem"; }

 private:
  TestCertificate() {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key().string() + "' -out '" + certificate().string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  }
  tovrin::testing::TemporaryFolder folder_;
};

}  // namespace tovrin::net::testing
