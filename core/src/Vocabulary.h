// The speech model's vocabulary file: one JSON object from token ids,
// written as decimal integers, to token strings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace tovrin::core {

// Keys are read as decimal integers with an optional leading "+" or "-"; a
// key that is not such an integer, or does not fit 64 bits, is skipped. When
// several keys read as the same id ("5", "+5", "05"), the first in the file
// wins. A file that cannot be read, or is not an object of strings, throws
// (std::filesystem::filesystem_error, foundation::JsonError).
std::map<std::int64_t, std::string> readVocabulary(const std::filesystem::path& file);

}  // namespace tovrin::core
