// The family setting that names the model folder standing in for the
// system's on-device language model (the text tools' excerpt selection and
// statement classification).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "settings/UserDefaults.h"

namespace tovrin::settings {

inline constexpr std::string_view kSystemLanguageModelFolderKey = "tovrin.systemLanguageModelFolder.v1";

// The folder the setting names: a text holding an absolute path. Anything
// else (missing, another type, empty, relative) names none.
std::optional<std::filesystem::path> systemLanguageModelFolder(const UserDefaults& defaults);

}  // namespace tovrin::settings
