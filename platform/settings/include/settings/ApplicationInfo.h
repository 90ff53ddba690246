// The application's information keys, the Linux counterpart of a bundle's
// information dictionary: one JSON object in "Info.json" beside the
// executable, written at build time by tovrin_write_info() (cmake/TovrinInfo.cmake).
//
// Keys: "CFBundleIdentifier" (prefix "app.tovrin", the notebooks application
// is "app.tovrin.notebooks"), "CFBundleName", "CFBundleDisplayName",
// "CFBundleShortVersionString", "CFBundleVersion", "TovrinRavlenEndpoint",
// "TovrinRavlenKey", "TovrinReviewLibrary" and the update feed's keys
// "TovrinUpdaterFeedURL" and "TovrinUpdaterPublicEDKey". A key
// that is missing or whose value is not a text counts as missing.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovrin::settings {

class ApplicationInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ApplicationInfo {
 public:
  using Json = nlohmann::json;

  // No keys at all.
  ApplicationInfo() = default;
  // Keys of a JSON object; any other JSON value gives no keys.
  explicit ApplicationInfo(Json values);

  // Reads an Info.json. Throws ApplicationInfoError when the file cannot be
  // read or is not a JSON object.
  static ApplicationInfo load(const std::filesystem::path& file);

  // The running program's keys: the file named by $TOVRIN_INFO, else
  // "Info.json" beside the executable. A missing or malformed file gives no
  // keys, which makes an unconfigured build that sends nothing.
  static ApplicationInfo fromEnvironment();

  // fromEnvironment(), read once per process.
  static const ApplicationInfo& main();

  // "Info.json" in the folder of the running executable.
  static std::filesystem::path besideExecutable();

  std::optional<std::string> string(std::string_view key) const;
  std::optional<std::string> bundleIdentifier() const { return string("CFBundleIdentifier"); }

  const Json& values() const { return values_; }

 private:
  Json values_ = Json::object();
};

}  // namespace tovrin::settings
