/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. The constructor starts the digest,
 * update may be called repeatedly with successive pieces, and finish ends it; a failing step
 * throws.
 */
#include "foundation/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tovrin::foundation {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  // Freeing null is allowed, so this also holds when the context could not be allocated. It runs
  // too when the Sha256 constructor throws, as state_ is built by then.
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("The SHA-256 digest could not be started.");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context, data, size) != 1) {
    throw std::runtime_error("The SHA-256 digest could not be computed.");
  }
}

// Call it once, after the last update: a finalised context takes no more data until it is
// initialised again.
Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("The SHA-256 digest could not be computed.");
  }
  return digest;
}

Sha256::Digest Sha256::of(std::string_view data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

std::string Sha256::hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (auto b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace tovrin::foundation
