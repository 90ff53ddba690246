// LocalTranscriber's system-recogniser engine: the file is read in pieces of
// 25 seconds, and each piece is one recognition request with its own
// time-out.
#include <cmath>
#include <cstdint>

#include "RecognitionRequest.h"
#include "core/LocalTranscriber.h"
#include "core/TranscriptionError.h"
#include "foundation/Cancellation.h"
#include "foundation/Unicode.h"
#include "speech/AudioFileReader.h"
#include "speech/SystemRecognizer.h"

namespace tovrin::core {
namespace {

constexpr double kPieceSeconds = 25;
constexpr std::size_t kPieceSamples = 25 * speech::AudioFileReader::kSampleRate;

// The file's own rate must give a whole piece that a 32-bit frame count holds.
bool usableSourceRate(double rate) {
  return std::isfinite(rate) && rate > 0 && rate * kPieceSeconds <= static_cast<double>(UINT32_MAX);
}

}  // namespace

std::vector<TranscriptSegment> LocalTranscriber::appleTranscribe(const std::filesystem::path& url,
                                                                 const std::string& track, double offset,
                                                                 std::stop_token stop) {
  // Linux asks no permission for on-device recognition.
  const auto recognizer = speech::SystemRecognizer::forLocale(options_.recognizerLocale);
  if (!recognizer) throw TranscriptionError(TranscriptionError::Kind::appleUnavailable);
  speech::AudioFileReader reader(url);
  if (!usableSourceRate(reader.sourceSampleRate())) throw TranscriptionError(TranscriptionError::Kind::invalidAudio);

  constexpr double rate = speech::AudioFileReader::kSampleRate;
  std::vector<TranscriptSegment> segments;
  std::vector<float> piece;
  while (!reader.atEnd()) {
    checkCancelled(stop);
    const auto pieceStart = reader.position();
    piece.clear();
    if (reader.read(piece, kPieceSamples) == 0) throw TranscriptionError(TranscriptionError::Kind::invalidAudio);
    std::string text = RecognitionRequest::run(
        [&](std::stop_token requestStop) { return recognizer->recognize(piece, requestStop); },
        options_.recognitionTimeout, stop);
    if (foundation::trimWhitespaceAndNewlines(text).empty()) continue;
    segments.push_back(TranscriptSegment::make(double(pieceStart) / rate + offset,
                                               double(reader.position()) / rate + offset, track, std::move(text)));
  }
  return segments;
}

}  // namespace tovrin::core
