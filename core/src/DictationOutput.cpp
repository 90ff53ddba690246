/*
 * Produces the text a dictation delivers, from the recording's own segments or from the
 * translation under a given key. chosenSegments picks the list and text joins it. Failures are
 * thrown as DictationOutputError, whose kind selects the message.
 */
#include "core/DictationOutput.h"

#include "foundation/Unicode.h"

namespace tovrin::core {
namespace {

const char* message(DictationOutputError::Kind kind) {
  switch (kind) {
    case DictationOutputError::Kind::empty:
      return "No speech recognized. Your audio was preserved so you can retry.";
    case DictationOutputError::Kind::translationMissing:
      return "The selected translation is not ready. Original text is saved in History.";
  }
  return "";
}

// Returns a reference into recording, which must outlive its use. A requested translation that is
// absent, stale or without segments throws; the original text is never substituted.
const std::vector<TranscriptSegment>& chosenSegments(const Recording& recording,
                                                     std::optional<std::string_view> translationKey) {
  if (!translationKey) return recording.segments;
  const DictationOutputError missing(DictationOutputError::Kind::translationMissing);
  if (!recording.translations) throw missing;
  const auto found = recording.translations->find(std::string(*translationKey));
  if (found == recording.translations->end()) throw missing;
  const TextArtifact& translation = found->second;
  if (!recording.isCurrent(translation) || !translation.segments) throw missing;
  return *translation.segments;
}

}  // namespace

DictationOutputError::DictationOutputError(Kind kind) : std::runtime_error(message(kind)), kind_(kind) {}

std::string DictationOutput::text(const Recording& recording, std::optional<std::string_view> translationKey) {
  std::string joined;
  for (const TranscriptSegment& segment : chosenSegments(recording, translationKey)) {
    const std::string piece = foundation::trimWhitespaceAndNewlines(segment.text);
    // Blank segments are skipped before the separator is added, so " Hello ", " " and "world" give
    // "Hello world" with a single space.
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) throw DictationOutputError(DictationOutputError::Kind::empty);
  return joined;
}

}  // namespace tovrin::core
