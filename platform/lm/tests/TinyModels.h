// Test support: tiny models of each architecture written in the MLX layout
// (config.json and model.safetensors, random weights quantized by the
// engine's own quantizer) with a byte-level tokenizer (tokenizer.json and
// tokenizer_config.json with a chat template).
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

// Writes config.json, model.safetensors and the tokenizer files of a tiny
// model into `folder` and returns the configuration. The vocabulary has 320
// rows; the tokenizer defines ids 0…258, so 259…319 are padding.
nlohmann::json writeTinyModel(TinyArchitecture architecture, const std::filesystem::path& folder,
                              std::uint64_t seed = 7);

// Bytes are ids 0…255, then three special tokens. The chat template writes
// "<|im_start|>role\ncontent<|im_end|>\n" per message, then
// "<|im_start|>assistant\n" and, when enable_thinking is false, an empty
// think block.
inline constexpr TokenId kTinyEndOfText = 256;  // "<|endoftext|>"
inline constexpr TokenId kTinyTurnStart = 257;  // "<|im_start|>"
inline constexpr TokenId kTinyTurnEnd = 258;    // "<|im_end|>", the tokenizer's end token
inline constexpr int kTinyDefinedTokens = 259;

// The tokenizer of a tiny model folder, read the way the application reads
// a model's tokenizer.
std::shared_ptr<const Tokenizer> loadTinyTokenizer(const std::filesystem::path& folder);

}  // namespace tovrin::lm::testing
