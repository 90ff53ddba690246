// Normalizers of tokenizer.json: NFC, NFD, NFKC, NFKD, Replace, Prepend,
// Lowercase, Strip and Sequence. They run on each stretch of text between
// added tokens, before pre-tokenisation.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tovrin::lm::tokenizer {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual void normalize(std::string& text) const = 0;
};

// Null configuration gives nullptr; an unknown type throws TokenizerError.
std::unique_ptr<const Normalizer> makeNormalizer(const nlohmann::json& config);

}  // namespace tovrin::lm::tokenizer
