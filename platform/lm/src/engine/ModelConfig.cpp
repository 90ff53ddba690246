/*
 * Turns a model folder's JSON into checked values, reporting problems as RuntimeErrors worded for
 * the user. ConfigReader's typed getters all go through find, which treats a null like a missing
 * key, and then either fall back or check the type. QuantizationConfig::parse builds on them: it
 * reads the block's own parameters first and then uses these as the fallback for each module's
 * override.
 */
#include "engine/ModelConfig.h"

#include <fstream>
#include <sstream>

#include "lm/Runtime.h"

namespace tovrin::lm::engine {
namespace {

bool validGroupSize(std::int64_t size) { return size == 32 || size == 64 || size == 128; }
bool validBits(std::int64_t bits) { return bits == 2 || bits == 3 || bits == 4 || bits == 5 || bits == 6 || bits == 8; }

// Reads one set of parameters, for the whole block or for one module; `module` only serves the
// error message and is empty for the block. Keys that are absent come from `fallback`: with
// defaults of 4 bits in groups of 64, an override holding just 8 bits yields 8 bits in groups of
// 64.
QuantizationParameters readParameters(const Json& object, const QuantizationParameters& fallback,
                                      std::string_view module) {
  const ConfigReader reader(object);
  const std::string mode = reader.text("mode", std::string("affine"));
  if (mode != "affine") {
    throw RuntimeError("The model uses the quantization mode \"" + mode + "\", which this engine does not support.");
  }
  const std::int64_t groupSize = reader.count("group_size", fallback.groupSize);
  const std::int64_t bits = reader.count("bits", fallback.bits);
  if (!validGroupSize(groupSize) || !validBits(bits)) {
    throw RuntimeError("The model's quantization" +
                       (module.empty() ? std::string() : " of \"" + std::string(module) + "\"") +
                       " is not supported: " + std::to_string(bits) + " bits in groups of " +
                       std::to_string(groupSize) + ".");
  }
  // The checks above leave only small values, so narrowing to int loses nothing.
  return {static_cast<int>(groupSize), static_cast<int>(bits)};
}

}  // namespace

Json readJsonFile(const std::filesystem::path& path, std::size_t maxBytes) {
  const std::string name = path.filename().string();
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw RuntimeError("The model folder has no readable \"" + name + "\".");
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // The size is checked before the text is read into memory, so an oversized file costs no
  // allocation.
  if (error || size > maxBytes) throw RuntimeError("The model file \"" + name + "\" is too large.");
  std::ostringstream text;
  text << stream.rdbuf();
  // With exceptions turned off, the parser reports malformed text as a discarded value, which
  // becomes an error naming the file.
  Json value = Json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) throw RuntimeError("The model file \"" + name + "\" is not valid JSON.");
  return value;
}

void ConfigReader::invalid(std::string_view key, std::string_view requirement) {
  throw RuntimeError("The model's configuration is invalid: \"" + std::string(key) + "\" " +
                     std::string(requirement) + ".");
}

// The pointer refers into the JSON object given to the reader and is valid only as long as that
// object. A reader over something other than an object finds no keys.
const Json* ConfigReader::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  return (it == object_.end() || it->is_null()) ? nullptr : &*it;
}

// The bounds apply to values read from the file, not to the fallback, which is returned unchecked.
std::int64_t ConfigReader::count(std::string_view key, std::optional<std::int64_t> fallback, std::int64_t min,
                                 std::int64_t max) const {
  const Json* value = find(key);
  const std::string bounds = "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  if (value == nullptr) {
    if (!fallback) invalid(key, "is missing");
    return *fallback;
  }
  // A number written with a fraction or exponent, such as 4.0, is a float to the parser and is
  // refused here, whereas number() accepts both kinds.
  if (!value->is_number_integer()) invalid(key, bounds);
  const auto result = value->get<std::int64_t>();
  if (result < min || result > max) invalid(key, bounds);
  return result;
}

double ConfigReader::number(std::string_view key, std::optional<double> fallback) const {
  const Json* value = find(key);
  if (value == nullptr) {
    if (!fallback) invalid(key, "is missing");
    return *fallback;
  }
  if (!value->is_number()) invalid(key, "must be a number");
  return value->get<double>();
}

bool ConfigReader::flag(std::string_view key, bool fallback) const {
  const Json* value = find(key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) invalid(key, "must be true or false");
  return value->get<bool>();
}

std::string ConfigReader::text(std::string_view key, std::optional<std::string> fallback) const {
  const Json* value = find(key);
  if (value == nullptr) {
    if (!fallback) invalid(key, "is missing");
    return *fallback;
  }
  if (!value->is_string()) invalid(key, "must be a text");
  return value->get<std::string>();
}

// Returns a reference into `config`, which must therefore outlive the result.
const Json& textConfig(const Json& config) {
  const auto it = config.find("text_config");
  return (it != config.end() && it->is_object()) ? *it : config;
}

std::vector<std::int32_t> tokenIds(const Json* value) {
  std::vector<std::int32_t> ids;
  if (value == nullptr) return ids;
  // Items that are not whole numbers from 0 to INT32_MAX are skipped without an error, so [2, -1,
  // "x", 7] gives 2 and 7; order and duplicates are kept.
  const auto add = [&](const Json& item) {
    if (item.is_number_integer() && item.get<std::int64_t>() >= 0 && item.get<std::int64_t>() <= INT32_MAX) {
      ids.push_back(static_cast<std::int32_t>(item.get<std::int64_t>()));
    }
  };
  if (value->is_array()) {
    for (const Json& item : *value) add(item);
  } else {
    add(*value);
  }
  return ids;
}

QuantizationConfig QuantizationConfig::parse(const Json& config) {
  QuantizationConfig result;
  const Json* block = ConfigReader(config).find("quantization");
  if (block == nullptr) {
    // Hugging Face tooling's copy; one naming another method is not MLX's.
    const Json* copy = ConfigReader(config).find("quantization_config");
    if (copy != nullptr && copy->is_object() && copy->contains("quant_method")) {
      throw RuntimeError("The model is quantized in a format this engine does not support.");
    }
    block = copy;
  }
  if (block == nullptr) return result;
  if (!block->is_object()) ConfigReader::invalid("quantization", "must be an object");
  result.defaults = readParameters(*block, QuantizationParameters{}, "");
  // Parameters and module overrides share one object, so the type of a value tells them apart:
  // objects and booleans are overrides, while numbers and texts, such as "bits" or "mode", are
  // passed over.
  for (const auto& [key, value] : block->items()) {
    if (value.is_object()) {
      result.overrides.emplace(key, readParameters(value, *result.defaults, key));
    } else if (value.is_boolean()) {
      // True stores the defaults for the module and false stores nullopt, which keeps a module
      // marked dense distinct from one that has no entry.
      result.overrides.emplace(key, value.get<bool>() ? result.defaults : std::nullopt);
    }
  }
  return result;
}

}  // namespace tovrin::lm::engine
