#include "AudioTranscript.h"

#include "core/LocalTranscriber.h"

namespace tovrin::notebooks {

std::vector<core::TranscriptSegment> transcribeAudio(const std::filesystem::path& file,
                                                     const ExtractionOptions& options, std::stop_token stop) {
  // A new transcriber per file: it loads the shared speech model for this
  // file and never downloads it.
  core::LocalTranscriberOptions transcriberOptions;
  transcriberOptions.toolkit = options.toolkit;
  core::LocalTranscriber transcriber(std::move(transcriberOptions));
  return transcriber.transcribe(file, core::EngineChoice::parakeet, "Audio", 0, {}, std::move(stop));
}

}  // namespace tovrin::notebooks
