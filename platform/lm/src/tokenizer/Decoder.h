// Decoders of tokenizer.json: ByteLevel, Replace, ByteFallback, Fuse, Strip,
// Metaspace and Sequence. Each turns the list of token strings into a new
// list; the tokenizer joins the final list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrin::lm::tokenizer {

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual void decode(std::vector<std::string>& tokens) const = 0;
};

// Null configuration gives nullptr; an unknown type throws TokenizerError.
std::unique_ptr<const Decoder> makeDecoder(const nlohmann::json& config);

}  // namespace tovrin::lm::tokenizer
