/*
 * Accepts the setting only as a non-empty absolute path, and does not check that the folder
 * exists, so callers must be ready for a missing one.
 */
#include "settings/SystemLanguageModelSetting.h"

namespace tovrin::settings {

std::optional<std::filesystem::path> systemLanguageModelFolder(const UserDefaults& defaults) {
  const std::optional<std::string> text = defaults.stringValue(kSystemLanguageModelFolderKey);
  if (!text || text->empty()) return std::nullopt;
  std::filesystem::path folder(*text);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace tovrin::settings
