// File-level helpers shared by the download job, the import and the folder
// check.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

#include <sys/stat.h>

namespace tovrin::notebookcore {

// The files a model folder takes from a repository or another application's
// folder: a safe name whose extension (the text after the last ".") is one of
// "json", "safetensors", "jinja", "model", "txt", exactly, or the whole name
// "LICENSE" or "README.md".
bool isModelFileName(std::string_view name);

// lstat, throwing std::filesystem::filesystem_error on failure; a symbolic
// link is described, never followed.
struct stat linkStatus(const std::filesystem::path& path);

// Whether anything (a link included) has this path; failures other than
// "not found" are thrown.
bool entryExists(const std::filesystem::path& path);

// Copies the regular file `from` (never through a symbolic link) to the new
// file `to`, cloning when the file system can. Checks `stop` between blocks.
void copyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to, std::stop_token stop);

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, int error);

}  // namespace tovrin::notebookcore
