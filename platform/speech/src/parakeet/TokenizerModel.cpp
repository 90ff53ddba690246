/*
 * Decodes the tokenizer's protocol-buffer message in one forward pass, without a schema. A
 * MessageReader keeps a position in its bytes and moves it past each value it reads or skips.
 * readTokenizerModel hands each piece's bytes to readPiece, which uses a reader of its own and so
 * cannot run into the next piece.
 */
#include "parakeet/TokenizerModel.h"

#include <cstdint>
#include <string>

#include "foundation/Unicode.h"
#include "parakeet/FormatError.h"

namespace tovrin::speech::parakeet {
namespace {

enum WireType : std::uint64_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

class MessageReader {
 public:
  explicit MessageReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  bool atEnd() const { return position_ == bytes_.size(); }

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(slice(bytes_, position_++, 1, "the tokenizer model")[0]);
      // Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300. A value that has
      // not ended after ten bytes is refused.
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw FormatError("the tokenizer model is malformed");
  }

  // The length is read first, which leaves the position at the start of the data that take cuts
  // out.
  std::span<const std::byte> lengthDelimited() { return take(varint()); }

  void skip(std::uint64_t wireType) {
    switch (wireType) {
      case kVarint:
        varint();
        return;
      case kFixed64:
        take(8);
        return;
      case kLengthDelimited:
        lengthDelimited();
        return;
      case kFixed32:
        take(4);
        return;
      default:
        // Without a known wire type the value's length is unknown, so reading cannot go on.
        throw FormatError("the tokenizer model is malformed");
    }
  }

 private:
  std::span<const std::byte> take(std::uint64_t length) {
    const auto data = slice(bytes_, position_, length, "the tokenizer model");
    position_ += length;
    return data;
  }

  std::span<const std::byte> bytes_;
  std::uint64_t position_ = 0;
};

Piece readPiece(std::span<const std::byte> message) {
  Piece piece;
  MessageReader reader(message);
  while (!reader.atEnd()) {
    const std::uint64_t key = reader.varint();
    const std::uint64_t field = key >> 3;
    // The key's low three bits are the wire type and the rest the field number: 0x0A is field 1,
    // length-delimited.
    const std::uint64_t wireType = key & 7;
    if (field == 1 && wireType == kLengthDelimited) {
      piece.text = std::string(asText(reader.lengthDelimited()));
      if (!foundation::isValidUtf8(piece.text)) throw FormatError("a tokenizer piece is not UTF-8 text");
    } else if (field == 3 && wireType == kVarint) {
      const std::uint64_t type = reader.varint();
      // Checked before the cast, so no value outside the range becomes a PieceType.
      if (type < 1 || type > 6) throw FormatError("a tokenizer piece has an unknown type");
      piece.type = static_cast<PieceType>(type);
    } else {
      reader.skip(wireType);
    }
  }
  return piece;
}

}  // namespace

std::vector<Piece> readTokenizerModel(std::span<const std::byte> model) {
  std::vector<Piece> pieces;
  MessageReader reader(model);
  while (!reader.atEnd()) {
    const std::uint64_t key = reader.varint();
    if ((key >> 3) == 1 && (key & 7) == kLengthDelimited) {
      // A piece's position in this list is its id, so even pieces with no text are kept.
      pieces.push_back(readPiece(reader.lengthDelimited()));
    } else {
      reader.skip(key & 7);
    }
  }
  return pieces;
}

}  // namespace tovrin::speech::parakeet
