#include "AudioTranscript.h"

#include "notebookcore/NotebookError.h"

namespace tovrin::notebooks {

std::vector<core::TranscriptSegment> transcribeAudio(const std::filesystem::path&, const ExtractionOptions&,
                                                     std::stop_token) {
  // Replaced by the local transcriber once it is available.
  throw notebookcore::NotebookError("Set up Parakeet in Local Engines before transcribing.");
}

}  // namespace tovrin::notebooks
