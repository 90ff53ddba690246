/*
 * Walks the token timings once, gathering tokens into a segment and emitting it at a word start
 * after a long pause or when it would grow too long. Without timings it emits the whole text at
 * once.
 */
#include "ResultSegments.h"

#include <algorithm>
#include <cmath>

#include "foundation/Unicode.h"

namespace tovrin::core {
namespace {

constexpr double kMaxGap = 1.2;
constexpr double kMaxLength = 18.0;
// Up to this value a double holds each whole number exactly.
constexpr double kLatestTime = 9007199254740992.0;  // 2^53

// The finite check comes first because clamping would let NaN through.
double usableTime(double seconds) { return std::isfinite(seconds) ? std::clamp(seconds, 0.0, kLatestTime) : 0.0; }

void emit(std::vector<TranscriptSegment>& segments, double start, double end, std::string text,
          const std::string& track) {
  if (foundation::trimWhitespaceAndNewlines(text).empty()) return;
  // An end before the start is raised to the start.
  segments.push_back(TranscriptSegment::make(start, std::max(start, end), track, std::move(text)));
}

}  // namespace

std::vector<TranscriptSegment> segmentsFromResult(const speech::AsrResult& result, const std::string& track,
                                                  double offset) {
  std::vector<TranscriptSegment> segments;
  if (!result.tokenTimings || result.tokenTimings->empty()) {
    emit(segments, offset, offset + usableTime(result.duration), result.text, track);
    return segments;
  }
  const auto& tokens = *result.tokenTimings;
  double segmentStart = usableTime(tokens.front().start);
  double lastEnd = segmentStart;
  std::vector<std::string> words;
  for (const speech::TokenTiming& token : tokens) {
    const double start = usableTime(token.start);
    const double end = usableTime(token.end);
    const bool startsWord = !token.token.empty() && token.token.front() == ' ';
    // With a segment from 0 to 17.5, a new word at 17.6 to 18.3 exceeds 18 s, so the segment
    // closes at 17.5 and the next starts at 17.6.
    if (!words.empty() && startsWord && (start - lastEnd > kMaxGap || end - segmentStart > kMaxLength)) {
      emit(segments, segmentStart + offset, lastEnd + offset, TranscriptSegment::joinedText(words), track);
      words.clear();
      segmentStart = start;
    }
    words.push_back(token.token);
    lastEnd = end;
  }
  // The loop emits only when a later word begins, so the last segment is emitted here.
  emit(segments, segmentStart + offset, lastEnd + offset, TranscriptSegment::joinedText(words), track);
  return segments;
}

}  // namespace tovrin::core
