#include "tokenizer/ByteLevel.h"

#include <array>

#include "Utf8.h"

namespace tovrin::lm::tokenizer {
namespace {

// Printable Latin-1 bytes keep their own code point; the others (controls,
// space, DEL, NBSP and soft hyphen) are moved to 256 and up, in byte order.
struct Alphabet {
  std::array<char32_t, 256> characters{};
  std::array<int, 512> bytes{};

  Alphabet() {
    bytes.fill(-1);
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool kept = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
      characters[b] = kept ? static_cast<char32_t>(b) : next++;
      bytes[characters[b]] = b;
    }
  }
};

const Alphabet& alphabet() {
  static const Alphabet instance;
  return instance;
}

}  // namespace

char32_t byteLevelCharacter(unsigned char byte) { return alphabet().characters[byte]; }

int byteLevelByte(char32_t c) { return c < 512 ? alphabet().bytes[c] : -1; }

std::string toByteLevel(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) appendUtf8(out, byteLevelCharacter(b));
  return out;
}

}  // namespace tovrin::lm::tokenizer
