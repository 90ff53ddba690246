// Pre-tokenizers of tokenizer.json: Split (by a string or an ICU regex, with
// every split behaviour), ByteLevel, Metaspace and Sequence. They cut a
// normalised stretch of text into the pieces that the model encodes one by
// one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tokenizer/TextPattern.h"

namespace tovrin::lm::tokenizer {

// A stretch of text and its pieces, as byte ranges of `text`.
struct PreTokens {
  std::string text;
  std::vector<Range> pieces;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;

  // Cuts (and may rewrite) the pieces. `atTextStart` says that the stretch
  // begins the whole input, which Metaspace's "first" scheme looks at.
  virtual void apply(PreTokens& tokens, bool atTextStart) const = 0;

  // Whether the pieces come out as raw bytes that each stand for their
  // byte-level character. The model then maps bytes, not characters, so no
  // byte-level string is ever built.
  virtual bool byteLevel() const { return false; }
};

// Null configuration gives nullptr; an unknown type throws TokenizerError.
std::unique_ptr<const PreTokenizer> makePreTokenizer(const nlohmann::json& config);

}  // namespace tovrin::lm::tokenizer
