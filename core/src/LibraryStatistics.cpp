/*
 * Sums up a list of recordings in one pass: how many there are, how many have a transcript or a
 * current summary, and their total seconds and words. Unusable durations count as zero, so one
 * damaged record cannot spoil the total.
 */
#include "core/LibraryStatistics.h"

#include <algorithm>
#include <cmath>

#include "foundation/Unicode.h"

namespace tovrin::core {
namespace {

double usableSeconds(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

// Takes the later of the stored duration and the last segment end: a NaN duration with segments
// ending at 4 and 9 gives 9.
double length(const Recording& recording) {
  double transcriptEnd = 0;
  for (const TranscriptSegment& segment : recording.segments) {
    transcriptEnd = std::max(transcriptEnd, usableSeconds(segment.end));
  }
  return std::max(usableSeconds(recording.duration), transcriptEnd);
}

// A character (grapheme cluster) is white space when its first code point
// is, so a combining mark after a space does not start a word.
std::int64_t wordCount(const std::string& text) {
  const std::string valid = foundation::isValidUtf8(text) ? text : foundation::repairUtf8(text);
  const std::vector<std::size_t> boundaries = foundation::graphemeBoundaries(valid);
  std::int64_t words = 0;
  bool inWord = false;
  // Neighbouring boundaries enclose one character, so the loop stops one entry early. A word
  // starts where a non-space follows a space or the beginning: "Ana - ok" gives 3.
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::u32string first =
        foundation::toUtf32(std::string_view(valid).substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
    const bool space = foundation::isWhitespace(first.front());
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

}  // namespace

LibraryStatistics::LibraryStatistics(const std::vector<Recording>& recordings) {
  for (const Recording& recording : recordings) {
    ++total;
    if (!recording.segments.empty()) ++transcribed;
    seconds += length(recording);
    for (const TranscriptSegment& segment : recording.segments) words += wordCount(segment.text);
    if (recording.summary && recording.isCurrent(*recording.summary)) ++summaries;
  }
}

}  // namespace tovrin::core
