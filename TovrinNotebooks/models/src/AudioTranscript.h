// The transcript of an audio file, made by a new transcriber with the
// on-device speech model.
#pragma once

#include <filesystem>
#include <stop_token>
#include <vector>

#include "core/TranscriptSegment.h"
#include "notebooks/SourceExtraction.h"

namespace tovrin::notebooks {

std::vector<core::TranscriptSegment> transcribeAudio(const std::filesystem::path& file,
                                                     const ExtractionOptions& options, std::stop_token stop);

}  // namespace tovrin::notebooks
