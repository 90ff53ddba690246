// Reading a model folder's tokenizer files. Only local files are read.
#include <cerrno>
#include <fstream>
#include <sstream>

#include "foundation/Json.h"
#include "foundation/SystemError.h"
#include "lm/Tokenizer.h"

namespace tovrin::lm {
namespace {

namespace fs = std::filesystem;

// The file's bytes, or nullopt when it does not exist.
std::optional<std::string> readFileIfPresent(const fs::path& path) {
  // Binary mode keeps the bytes as stored, with no line-ending translation on Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because the existence check below may overwrite errno before the message is
    // built.
    const int error = errno;
    std::error_code ignored;
    if (!fs::exists(path, ignored)) return std::nullopt;
    throw TokenizerError("The file " + path.filename().string() + " could not be read. " +
                         foundation::describeErrno(error));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw TokenizerError("The file " + path.filename().string() + " could not be read.");
  // An empty file gives an empty string, not nullopt, so it stays distinct from a missing one.
  return std::move(bytes).str();
}

std::string folderName(const fs::path& folder) {
  // A trailing slash leaves an empty filename, so the name then comes from the parent path:
  // "models/foo/" and "models/foo" both give "foo".
  const fs::path normal = folder.lexically_normal();
  return (normal.has_filename() ? normal.filename() : normal.parent_path().filename()).string();
}

Json parseTokenizerFile(const fs::path& path, const std::string& bytes) {
  try {
    // JSON errors are rethrown as TokenizerError with the file's name, so callers handle one error
    // type and learn which file is broken.
    return foundation::parseJson(bytes);
  } catch (const foundation::JsonError& error) {
    throw TokenizerError("The file " + path.filename().string() + " is not valid JSON: " + error.what());
  }
}

}  // namespace

std::optional<Json> readTokenizerConfig(const fs::path& folder) {
  const fs::path path = folder / "tokenizer_config.json";
  const auto bytes = readFileIfPresent(path);
  // A missing configuration is left to the caller to judge, and chat_template.jinja is then not
  // looked at.
  if (!bytes) return std::nullopt;
  Json config = parseTokenizerFile(path, *bytes);
  // A separate template file is the newer place for the chat template and
  // wins over one inside the configuration.
  if (const auto chatTemplate = readFileIfPresent(folder / "chat_template.jinja"); chatTemplate && config.is_object())
    config["chat_template"] = *chatTemplate;
  // The template file's content was stored as a plain string, one of the forms "chat_template" may
  // take. A configuration that is not an object is returned unchanged.
  return config;
}

Json readTokenizerData(const fs::path& folder) {
  const fs::path path = folder / "tokenizer.json";
  const auto bytes = readFileIfPresent(path);
  // Unlike the configuration, this file is required, so its absence throws here.
  if (!bytes) throw TokenizerError("The model folder \"" + folderName(folder) + "\" has no tokenizer.json file.");
  return parseTokenizerFile(path, *bytes);
}

// Builds the error without throwing it, for callers that got nullopt from readTokenizerConfig and
// cannot go on.
TokenizerError missingTokenizerConfig(const fs::path& folder) {
  return TokenizerError("The model folder \"" + folderName(folder) + "\" has no tokenizer_config.json file.");
}

}  // namespace tovrin::lm
