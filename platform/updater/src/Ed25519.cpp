/*
 * Checks a file on disk against a detached Ed25519 signature, using libsodium. The key and the
 * signature arrive as Base64 text and must decode to the exact lengths that the library expects. A
 * malformed or wrong signature gives false, while a file that cannot be opened, examined or mapped
 * throws, so callers must handle both.
 */
#include "updater/Ed25519.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "foundation/FileDescriptor.h"

namespace tovrin::updater {
namespace {

void initialiseSodium() {
  // The static runs sodium_init once, even when several threads arrive together; later calls reuse
  // its result.
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("The signature library could not start.");
}

// Reads errno, so no other call may come between the failure and this one.
[[noreturn]] void fail(const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error("The update archive could not be read", file,
                                          std::error_code(errno, std::generic_category()));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  initialiseSodium();
  // Three bytes for four characters, plus three for an incomplete last group: 88 characters
  // reserve 69 bytes, enough for a 64-byte signature.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder may stop early and still succeed, so the pointer must have
  // reached the end of the text.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::optional<PublicKey> decodePublicKey(std::string_view text) {
  const auto bytes = decodeBase64(text);
  if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

bool verifyFileSignature(const std::filesystem::path& file, std::string_view signatureBase64, const PublicKey& key) {
  const auto signature = decodeBase64(signatureBase64);
  if (!signature || signature->size() != crypto_sign_BYTES) return false;

  const foundation::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) fail(file);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(file);
  if (!S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<std::size_t>(info.st_size);
  // An empty archive is never a signed build; mmap of zero bytes fails anyway.
  if (size == 0) return false;
  void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (bytes == MAP_FAILED) fail(file);
  const bool valid = crypto_sign_verify_detached(signature->data(), static_cast<const unsigned char*>(bytes), size,
                                                 key.data()) == 0;
  ::munmap(bytes, size);
  return valid;
}

}  // namespace tovrin::updater
