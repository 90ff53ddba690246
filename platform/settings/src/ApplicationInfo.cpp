/*
 * Reads text settings from a JSON object and looks them up by key. load() turns read, parse and
 * shape failures into ApplicationInfoError; fromEnvironment() sits on top of it and turns a
 * failure into an object with no keys, and main() keeps that result for the rest of the process.
 */
#include "settings/ApplicationInfo.h"

#include <cstdlib>
#include <utility>

#include "foundation/AtomicFile.h"

namespace tovrin::settings {
namespace fs = std::filesystem;

ApplicationInfo::ApplicationInfo(Json values) {
  if (values.is_object()) values_ = std::move(values);
}

ApplicationInfo ApplicationInfo::load(const fs::path& file) {
  Json parsed;
  try {
    parsed = Json::parse(foundation::readFile(file));
  } catch (const std::exception& error) {
    throw ApplicationInfoError("The application information could not be read: " + std::string(error.what()));
  }
  if (!parsed.is_object()) throw ApplicationInfoError("The application information is not a JSON object.");
  return ApplicationInfo(std::move(parsed));
}

ApplicationInfo ApplicationInfo::fromEnvironment() {
  try {
    const char* overridden = std::getenv("TOVRIN_INFO");
    // A variable that is set but empty counts as unset. besideExecutable() is called inside the
    // try as well, since read_symlink throws on failure.
    return load(overridden != nullptr && overridden[0] != '\0' ? fs::path(overridden) : besideExecutable());
  } catch (const std::exception&) {
    return ApplicationInfo();
  }
}

const ApplicationInfo& ApplicationInfo::main() {
  static const ApplicationInfo info = fromEnvironment();
  return info;
}

fs::path ApplicationInfo::besideExecutable() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "Info.json";
}

std::optional<std::string> ApplicationInfo::string(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace tovrin::settings
