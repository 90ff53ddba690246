// Test support: tiny models of each architecture written in the MLX layout
// (config.json and model.safetensors, random weights quantized by the
// engine's own quantizer), and a byte-level tokenizer for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lm/Tokenizer.h"

namespace tovrin::lm::testing {

enum class TinyArchitecture { Qwen35, Gemma4 };

std::string architectureName(TinyArchitecture architecture);

// Writes config.json and model.safetensors of a tiny model into `folder`
// and returns the configuration. The vocabulary has 320 rows; the
// tokenizer below defines ids 0…299, so 300…319 are padding.
nlohmann::json writeTinyModel(TinyArchitecture architecture, const std::filesystem::path& folder,
                              std::uint64_t seed = 7);

inline constexpr TokenId kTinyEos = 256;      // "<eos>", the tokenizer's end token
inline constexpr TokenId kTinyTurnEnd = 258;  // "<|im_end|>", end of turn in config.json
inline constexpr int kTinyDefinedTokens = 300;

// Bytes are ids 0…255; a few specials follow; then "<tN>" up to 299.
// The chat template is "<|im_start|>role\ncontent<|im_end|>\n" per
// message plus "<|im_start|>assistant\n".
std::shared_ptr<const Tokenizer> makeByteTokenizer();

}  // namespace tovrin::lm::testing
