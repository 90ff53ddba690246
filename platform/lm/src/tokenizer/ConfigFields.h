// Reading the fields of tokenizer.json components, with one wording for
// what is missing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lm/Tokenizer.h"

namespace tovrin::lm::tokenizer {

// The component's "type", or "" when it has none.
inline std::string componentType(const nlohmann::json& config) {
  if (!config.is_object()) return "";
  auto it = config.find("type");
  return it != config.end() && it->is_string() ? it->get<std::string>() : "";
}

inline std::string requiredString(const nlohmann::json& config, const char* key, std::string_view where) {
  auto it = config.find(key);
  if (it == config.end() || !it->is_string())
    throw TokenizerError("The tokenizer's " + std::string(where) + " lacks its \"" + key + "\" text.");
  return it->get<std::string>();
}

// The field, or null when it is missing.
inline const nlohmann::json& field(const nlohmann::json& config, const char* key) {
  static const nlohmann::json missing;
  if (!config.is_object()) return missing;
  auto it = config.find(key);
  return it != config.end() ? *it : missing;
}

// A Boolean field; a missing or null one reads as `fallback`.
inline bool flag(const nlohmann::json& config, const char* key, bool fallback) {
  auto it = config.find(key);
  return it != config.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The steps of a "Sequence" component: each entry of its `key` list made
// with `make`, leaving out the entries that make nothing (null ones).
template <class Component>
std::vector<std::unique_ptr<const Component>> sequenceSteps(
    const nlohmann::json& config, const char* key, std::unique_ptr<const Component> (*make)(const nlohmann::json&)) {
  std::vector<std::unique_ptr<const Component>> steps;
  for (const nlohmann::json& step : field(config, key))
    if (auto component = make(step)) steps.push_back(std::move(component));
  return steps;
}

}  // namespace tovrin::lm::tokenizer
