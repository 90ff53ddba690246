// SHA-256 digests (OpenSSL).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tovrin::foundation {

// Successive update calls feed one message, so how the input is split does not change the digest.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  Digest finish();  // the object must not be used afterwards

  static Digest of(std::string_view data);
  static std::string hex(const Digest& digest);  // lower-case

 private:
  // Only declared here, so the destructor must be defined where State is complete for unique_ptr
  // to delete it.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrin::foundation
