// The pieces of a SentencePiece tokenizer model ("tokenizer.model"), read
// from its protocol-buffer form: repeated field 1 of the model holds the
// pieces, each with its text (field 1), score (2) and type (3, normal when
// absent). Every other field is skipped by its wire type.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "parakeet/Checkpoint.h"

namespace tovrin::speech::parakeet {

// The pieces in id order. Throws FormatError for a malformed message, a
// piece text that is not UTF-8 or a piece type outside 1 to 6.
std::vector<Piece> readTokenizerModel(std::span<const std::byte> model);

}  // namespace tovrin::speech::parakeet
