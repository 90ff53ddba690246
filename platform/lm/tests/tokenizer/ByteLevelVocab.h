// The vocabulary of byte-level tokenizers written by the tests: every byte is
// a token, spelt with the byte-level alphabet's stand-in character.
#pragma once

#include <string>
#include <vector>

#include "foundation/Unicode.h"
#include "lm/Tokenizer.h"

namespace tovrin::lm::testing {

// The byte-level alphabet's 256 characters as ids 0-255, then `extra`.
inline Json byteLevelVocab(const std::vector<std::string>& extra = {}) {
  Json vocab = Json::object();
  char32_t next = 256;
  for (int b = 0; b < 256; ++b) {
    // Printable Latin-1 bytes stand for themselves; the others move past 255.
    const bool kept = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
    vocab[foundation::toUtf8(kept ? static_cast<char32_t>(b) : next++)] = b;
  }
  for (const std::string& token : extra) vocab[token] = static_cast<int>(vocab.size());
  return vocab;
}

}  // namespace tovrin::lm::testing
