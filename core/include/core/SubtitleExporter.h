// A transcript as SubRip (SRT) subtitle text: one numbered cue per segment,
// in the order given, with "HH:MM:SS,mmm --> HH:MM:SS,mmm" time lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/TranscriptSegment.h"

namespace tovrin::core {

struct SubtitleExporter {
  // Every segment's cue (none is sorted out or dropped), joined by one line
  // break, so cues are separated by an empty line and the text ends with
  // one line break. No segments give the empty text.
  static std::string srt(const std::vector<TranscriptSegment>& segments);

  // "position + 1", the time line and the text as stored, each followed by
  // a line break. A start that is negative or not finite becomes 0; an end
  // that is not finite or not at least 1 ms after the start becomes start +
  // 1 ms.
  static std::string cue(std::size_t position, const TranscriptSegment& segment);

  // "%02d:%02d:%02d,%03d", rounded to the nearest millisecond (halves away
  // from zero). Times are held between 0 and 100 hours ("100:00:00,000"):
  // larger or infinite ones take the cap, negative ones and NaN give 0.
  static std::string timestamp(double seconds);
};

}  // namespace tovrin::core
