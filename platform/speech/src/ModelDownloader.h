// Downloads model files listed by a repository into a model folder.
//
// Each file is fetched into a hidden file of the folder, checked against the
// size and SHA-256 the listing gives, and only then moved to its name, so
// the presence check never sees half a model. A file already in place is
// not fetched again, and a fetch that was interrupted (cancelled, the
// connection lost) goes on from where it stopped, by an HTTP range request.
#pragma once

#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

#include "speech/ModelDownloadSource.h"

namespace tovrin::speech {

void downloadModelFiles(const ModelDownloadSource& source, const std::filesystem::path& modelDirectory,
                        std::span<const char* const> files, std::stop_token stop);

}  // namespace tovrin::speech
