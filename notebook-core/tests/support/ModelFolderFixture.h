// Small model folders for the library's tests: the files of a folder that
// passes the check for a catalog entry, and ways to write them.
#pragma once

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>
#include <string>

#include "foundation/Sha256.h"
#include "notebookcore/ModelCatalog.h"

namespace tovrin::notebookcore::testing {

using ModelFiles = std::map<std::string, std::string>;

inline std::string configFor(const ModelCatalog& entry) {
  return "{\"model_type\":\"test\",\"hidden_size\":" + std::to_string(entry.hiddenSize) +
         ",\"num_hidden_layers\":" + std::to_string(entry.layers) + "}";
}

// The smallest valid set of files for `entry`.
inline ModelFiles validModelFiles(const ModelCatalog& entry) {
  return {
      {"config.json", configFor(entry)},
      {"tokenizer.json", "{\"model\":{\"type\":\"BPE\"}}"},
      {"tokenizer_config.json", "{\"eos_token\":\"</s>\"}"},
      {"model.safetensors", std::string(4096, 'w')},
  };
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("could not write " + path.string());
}

inline void writeModelFolder(const std::filesystem::path& folder, const ModelFiles& files) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, contents] : files) writeFile(folder / name, contents);
}

inline std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string sha256Hex(const std::string& data) {
  return foundation::Sha256::hex(foundation::Sha256::of(data));
}

// Names directly inside a folder, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tovrin::notebookcore::testing
