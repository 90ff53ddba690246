// Reading a model folder's "config.json": typed values with defaults and
// bounds, the text part of a multimodal configuration, the quantization
// block and the end-of-sequence ids.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrin::lm::engine {

using Json = nlohmann::json;

// Parses a small JSON file of the model folder (at most `maxBytes`). Throws
// RuntimeError naming the file when it is missing, too large or malformed.
Json readJsonFile(const std::filesystem::path& path, std::size_t maxBytes = 16 * 1024 * 1024);

// Values of one JSON object. A missing key (or null) takes the fallback; a
// missing key without one, a value of the wrong type or out of bounds throws
// RuntimeError naming the key.
class ConfigReader {
 public:
  explicit ConfigReader(const Json& object) : object_(object) {}

  std::int64_t count(std::string_view key, std::optional<std::int64_t> fallback, std::int64_t min = 1,
                     std::int64_t max = std::int64_t{1} << 24) const;
  double number(std::string_view key, std::optional<double> fallback) const;
  bool flag(std::string_view key, bool fallback) const;
  std::string text(std::string_view key, std::optional<std::string> fallback) const;
  // The value, or null when the key is missing or null.
  const Json* find(std::string_view key) const;

  [[noreturn]] static void invalid(std::string_view key, std::string_view requirement);

 private:
  const Json& object_;
};

// "text_config" when present, else the whole configuration.
const Json& textConfig(const Json& config);

// An "eos_token_id" value (a number or a list of numbers) as ids; anything
// else yields none.
std::vector<std::int32_t> tokenIds(const Json* value);

// How the weights are quantized: defaults and per-module overrides, keyed by
// the module path without ".weight". An override of nullopt means dense.
struct QuantizationParameters {
  int groupSize = 64;
  int bits = 4;
};

struct QuantizationConfig {
  std::optional<QuantizationParameters> defaults;  // absent: no quantization block
  std::map<std::string, std::optional<QuantizationParameters>, std::less<>> overrides;

  // Reads "quantization" (or an MLX "quantization_config"). Modes other
  // than affine, and group sizes or bit widths MLX does not write, throw.
  static QuantizationConfig parse(const Json& config);
};

}  // namespace tovrin::lm::engine
