// Downloads the model files listed by a repository into a model folder.
//
// Each top-level entry (the vocabulary file, each compiled-model folder) is
// assembled under ".partial" inside the model folder and moved to its final
// name only when all of its files are complete and verified, so the presence
// check never sees half a model. Files already complete in ".partial" are
// kept, so a later call resumes.
#pragma once

#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

#include "speech/ModelDownloadSource.h"

namespace tovrin::speech {

void downloadModelFiles(const ModelDownloadSource& source, const std::filesystem::path& modelDirectory,
                        std::span<const char* const> entries, std::stop_token stop);

}  // namespace tovrin::speech
