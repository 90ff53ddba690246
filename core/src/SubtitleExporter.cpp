/*
 * Writes transcript segments as SubRip text. Each segment becomes a numbered cue with its times
 * repaired first, and the cues are joined in the order given.
 */
#include "core/SubtitleExporter.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace tovrin::core {
namespace {

constexpr double kLongestSeconds = 360000;  // 100 hours
constexpr double kShortestCue = 0.001;

}  // namespace

std::string SubtitleExporter::srt(const std::vector<TranscriptSegment>& segments) {
  std::string text;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // A cue already ends its last line, so this extra line break makes the blank line between
    // cues.
    if (i > 0) text += '\n';
    text += cue(i, segments[i]);
  }
  return text;
}

std::string SubtitleExporter::cue(std::size_t position, const TranscriptSegment& segment) {
  const double start = std::isfinite(segment.start) && segment.start >= 0 ? segment.start : 0;
  // An end that is not finite, or less than 1 ms after the start, becomes start plus 1 ms.
  const double end = std::isfinite(segment.end) && segment.end >= start + kShortestCue ? segment.end
                                                                                       : start + kShortestCue;
  return std::to_string(position + 1) + '\n' + timestamp(start) + " --> " + timestamp(end) + '\n' + segment.text +
         '\n';
}

std::string SubtitleExporter::timestamp(double seconds) {
  // Held in range before rounding: llround of NaN or of a huge value has no
  // defined result.
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  if (seconds > kLongestSeconds) seconds = kLongestSeconds;
  const std::int64_t ms = std::llround(seconds * 1000);
  const std::int64_t hours = ms / 3600000;
  // For 3725042 ms, hours is 1, minutes is 62 - 60 = 2, seconds is 3725 - 3720 = 5 and 42 ms
  // remain, giving "01:02:05,042".
  const std::int64_t minutes = ms / 60000 - hours * 60;
  const std::int64_t wholeSeconds = ms / 1000 - (ms / 60000) * 60;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ",%03" PRId64, hours, minutes,
                wholeSeconds, ms % 1000);
  return stamp;
}

}  // namespace tovrin::core
