/*
 * Creates, parses, prints and hashes 16-byte identifiers. Parsing takes hex digits in either case
 * and does not check version or variant bits, while printing uses capitals, so text can come back
 * in a different case.
 */
#include "foundation/Uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace tovrin::foundation {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
  std::array<std::uint8_t, 16> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("The system could not supply random numbers for a new identifier.");
  }
  // Keeps the low four bits and sets the high ones: 0xF7 becomes 0x47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // The exact length keeps text[i + 1] below in range, the last pair being at 34 and 35, and
  // leaves 32 digits beside the four hyphens, just enough for 16 bytes.
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::string() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // These byte indices match text positions 8, 13, 18 and 23, where parse expects hyphens.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace tovrin::foundation

std::size_t std::hash<tovrin::foundation::Uuid>::operator()(
    const tovrin::foundation::Uuid& id) const noexcept {
  std::size_t h = 0;
  // Order counts: bytes 1, 2 give 133 and 2, 1 give 263. Overflow just wraps, as the type is
  // unsigned.
  for (auto b : id.bytes()) h = h * 131 + b;
  return h;
}
