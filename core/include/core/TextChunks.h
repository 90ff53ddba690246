// Cuts a text into consecutive chunks of at most a number of UTF-8 bytes,
// after a white-space character where one allows it, so words stay whole.
// The text services bound each unit they hand to an on-device model with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::core {

struct TextChunks {
  // Every chunk is non-empty and at most max(limit, 4) bytes; joined in
  // order they give back `text` exactly. When a chunk would grow past the
  // limit it is cut just after its last white-space character, unless that
  // is its first character; without such a cut it is cut between two
  // Unicode scalars. An empty text gives no chunk. `text` is valid UTF-8.
  static std::vector<std::string> split(std::string_view text, std::int64_t limit);
};

}  // namespace tovrin::core
