/*
 * Works out once, for each vocabulary piece, what it shows, and then turns emissions into text by
 * looking those entries up by token id. result() walks the emissions in order, gathers runs of
 * byte pieces into one token, and appends each non-empty token to both the text and the timings.
 * The end of the last shown token is carried along, since punctuation takes its time from it.
 */
#include "parakeet/Detokenizer.h"

#include <unicode/uchar.h>

#include <optional>
#include <string_view>

#include "foundation/Unicode.h"

namespace tovrin::speech::parakeet {
namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

std::string withSpaces(std::string_view piece) {
  std::string text;
  for (std::size_t i = 0; i < piece.size();) {
    // substr is cut short at the end of the piece, so a tail shorter than the mark compares
    // unequal and is copied byte by byte.
    if (piece.substr(i, kWordMark.size()) == kWordMark) {
      text += ' ';
      i += kWordMark.size();
    } else {
      text += piece[i++];
    }
  }
  return text;
}

std::optional<int> byteValue(std::string_view piece) {
  // "<0x41>" passes and gives 4 * 16 + 1 = 65 below.
  if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece.back() != '>') return std::nullopt;
  int value = 0;
  for (const char c : piece.substr(3, 2)) {
    value *= 16;
    if (c >= '0' && c <= '9') value += c - '0';
    else if (c >= 'A' && c <= 'F') value += c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') value += c - 'a' + 10;
    else return std::nullopt;
  }
  return value;
}

// A piece of one or more characters that are all punctuation, and no word mark.
bool isPunctuation(std::string_view piece) {
  const std::u32string characters = foundation::toUtf32(piece);
  if (characters.empty()) return false;
  for (const char32_t c : characters) {
    if (!u_ispunct(static_cast<UChar32>(c))) return false;
  }
  return true;
}

}  // namespace

Detokenizer::Detokenizer(std::vector<Piece> vocabulary, double secondsPerFrame) : secondsPerFrame_(secondsPerFrame) {
  for (const Piece& piece : vocabulary) {
    Entry entry;
    const std::optional<int> byte = byteValue(piece.text);
    // A lone "<" or ">" is ordinary text, hence the minimum size of 2.
    const bool marker = piece.text.size() >= 2 && piece.text.front() == '<' && piece.text.back() == '>';
    if (piece.type == PieceType::byte && byte) {
      entry.byte = *byte;
    } else if (piece.type == PieceType::normal || piece.type == PieceType::userDefined) {
      if (!marker) {
        entry.text = withSpaces(piece.text);
        entry.punctuation = isPunctuation(piece.text);
      }
    }
    // Hidden pieces are stored too, with empty text, because the index must equal the token id.
    entries_.push_back(std::move(entry));
  }
}

AsrResult Detokenizer::result(const std::vector<Emission>& emissions, double duration) const {
  AsrResult result;
  result.duration = duration;
  std::vector<TokenTiming> timings;
  std::string text, bytes;
  double bytesStart = 0;
  double previousEnd = 0;
  bool hasPrevious = false;
  const auto entryOf = [&](std::size_t i) -> const Entry* {
    const int token = emissions[i].token;
    return token >= 0 && static_cast<std::size_t>(token) < entries_.size() ? &entries_[static_cast<std::size_t>(token)]
                                                                          : nullptr;
  };
  for (std::size_t i = 0; i < emissions.size(); ++i) {
    const Emission& e = emissions[i];
    const Entry* entry = entryOf(i);
    if (entry == nullptr) continue;
    double start = static_cast<double>(e.frame) * secondsPerFrame_;
    double end = static_cast<double>(e.frame + e.duration) * secondsPerFrame_;
    std::string token;
    if (entry->byte >= 0) {
      // A run of byte pieces is one token: together they spell characters.
      if (bytes.empty()) bytesStart = start;
      bytes += static_cast<char>(entry->byte);
      // The run ends at the next emission that is not a byte piece, even a hidden one or an id
      // outside the vocabulary.
      const Entry* next = i + 1 < emissions.size() ? entryOf(i + 1) : nullptr;
      if (next != nullptr && next->byte >= 0) continue;
      token = foundation::repairUtf8(bytes);
      bytes.clear();
      start = bytesStart;
    } else {
      token = entry->text;
      // With the previous end at 0.96 s, a comma gets 0.96 to 0.96, and so does a mark right after
      // it. Punctuation that comes first keeps its own frames.
      if (entry->punctuation && hasPrevious) start = end = previousEnd;
    }
    // Skipped before previousEnd is set, so a hidden piece does not move the time that later
    // punctuation takes.
    if (token.empty()) continue;
    text += token;
    timings.push_back({token, start, end});
    previousEnd = end;
    hasPrevious = true;
  }
  // Only the joined text loses the space; the first timing's token keeps it.
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  result.text = std::move(text);
  result.tokenTimings = std::move(timings);
  return result;
}

}  // namespace tovrin::speech::parakeet
