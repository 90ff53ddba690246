#include "core/TextChunks.h"

#include <algorithm>

#include "foundation/Unicode.h"

namespace tovrin::core {
namespace {

std::size_t scalarLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Whether the character (grapheme cluster) starting at `text` counts as
// white space: its first scalar has the White_Space property.
bool startsWithWhitespace(std::string_view text) {
  const std::size_t length = std::min(scalarLength(static_cast<unsigned char>(text[0])), text.size());
  const std::u32string scalar = foundation::toUtf32(text.substr(0, length));
  return !scalar.empty() && foundation::isWhitespace(scalar[0]);
}

// The length of `chunk` up to and including its last white-space
// character, or 0 when there is none after its first character.
std::size_t cuttingPoint(std::string_view chunk) {
  const std::vector<std::size_t> bounds = foundation::graphemeBoundaries(chunk);
  for (std::size_t k = bounds.size() - 1; k-- > 0;) {
    if (startsWithWhitespace(chunk.substr(bounds[k]))) return k == 0 ? 0 : bounds[k + 1];
  }
  return 0;
}

}  // namespace

std::vector<std::string> TextChunks::split(std::string_view text, std::int64_t limit) {
  std::vector<std::string> chunks;
  const auto bound = static_cast<std::size_t>(std::max<std::int64_t>(limit, 4));
  std::size_t start = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t length =
        std::min(scalarLength(static_cast<unsigned char>(text[position])), text.size() - position);
    if (position - start + length > bound) {
      if (const std::size_t cut = cuttingPoint(text.substr(start, position - start)); cut > 0) {
        chunks.emplace_back(text.substr(start, cut));
        start += cut;
      }
      if (position - start + length > bound) {
        chunks.emplace_back(text.substr(start, position - start));
        start = position;
      }
    }
    position += length;
  }
  if (position > start) chunks.emplace_back(text.substr(start));
  return chunks;
}

}  // namespace tovrin::core
