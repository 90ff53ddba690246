/*
 * Loads a vocabulary file into a map from token id to token text. The file is parsed as ordered
 * JSON, then each key goes through tokenId, which decides whether the entry is kept.
 */
#include "Vocabulary.h"

#include <charconv>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/AtomicFile.h"
#include "foundation/Json.h"

namespace tovrin::core {
namespace {

std::optional<std::int64_t> tokenId(std::string_view key) {
  // std::from_chars accepts "-" but not "+", so the plus is removed here. The second check keeps
  // "+-5" from being read as -5.
  if (!key.empty() && key.front() == '+') {
    key.remove_prefix(1);
    if (key.empty() || key.front() == '-') return std::nullopt;
  }
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
  // The whole key must be consumed: "12a" stops at "a" and is rejected.
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return id;
}

}  // namespace

std::map<std::int64_t, std::string> readVocabulary(const std::filesystem::path& file) {
  const std::string text = foundation::readFile(file);
  // Parsed in file order, so "first in the file" means what it says.
  nlohmann::ordered_json object;
  try {
    object = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& error) {
    throw foundation::JsonError(std::string("The speech model's vocabulary is not valid JSON: ") + error.what());
  }
  if (!object.is_object()) throw foundation::JsonError("The speech model's vocabulary is not a JSON object.");
  std::map<std::int64_t, std::string> vocabulary;
  for (const auto& [key, token] : object.items()) {
    // Checked before the key, so a value that is not text throws even under a key that would be
    // skipped.
    if (!token.is_string()) throw foundation::JsonError("The speech model's vocabulary holds a token that is not text.");
    // emplace leaves an existing id untouched, which is what lets the first entry win.
    if (const auto id = tokenId(key)) vocabulary.emplace(*id, token.get<std::string>());
  }
  return vocabulary;
}

}  // namespace tovrin::core
