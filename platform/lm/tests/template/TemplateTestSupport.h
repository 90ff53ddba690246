// Shared by the chat-template tests: the golden file that make_golden.py
// writes from Python's jinja2, and the template sources it was made from.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tovrin::lm::testing {

inline std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::filesystem::path templateTestFolder() {
  return std::filesystem::path(TOVRIN_TEST_SOURCE_DIR) / "tests" / "template";
}

inline const nlohmann::json& golden() {
  static const nlohmann::json data =
      nlohmann::json::parse(readTextFile(templateTestFolder() / "golden.json"));
  return data;
}

// The source of a template named in golden.json's "templates".
inline std::string goldenTemplateSource(const std::string& name) {
  const std::string path = golden().at("templates").at(name).at("path");
  return readTextFile(templateTestFolder() / path);
}

}  // namespace tovrin::lm::testing
