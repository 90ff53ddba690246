// File writes that readers never see half done, and moves that never replace.
#pragma once

#include <filesystem>
#include <string_view>

namespace tovrin::foundation {

// Writes `contents` to a temporary file in the same folder, flushes it to
// disk and renames it over `path`. On failure the original file is untouched
// and the temporary file is removed. Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

// The same for the file `name` inside the folder open as `folderFd` (any
// descriptor of a folder, O_PATH included), for callers that have checked
// the folder itself, for example that it is not a symbolic link. `folder`
// names it in error messages only.
void writeFileAtomicallyIn(int folderFd, const std::filesystem::path& folder, const std::string& name,
                           std::string_view contents);

// Moves `from` to `to` in one step and fails (filesystem_error with EEXIST)
// when `to` already exists, whether it is a file or a folder.
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads a whole file. Throws std::filesystem::filesystem_error.
std::string readFile(const std::filesystem::path& path);

}  // namespace tovrin::foundation
