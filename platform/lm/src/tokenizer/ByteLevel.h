// The byte-level alphabet of GPT-2 style tokenizers: every byte stands for
// one printable character, so a vocabulary of strings can hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace tovrin::lm::tokenizer {

// The character that stands for `byte`.
char32_t byteLevelCharacter(unsigned char byte);

// The byte that `c` stands for, or -1 when `c` is not in the alphabet.
int byteLevelByte(char32_t c);

// `bytes` spelled in the alphabet.
std::string toByteLevel(std::string_view bytes);

}  // namespace tovrin::lm::tokenizer
