// Cuts the speech model's result into transcript segments.
//
// With token timings: a segment closes before a token that starts with a
// space (a new word) when the pause since the last token is longer than
// 1.2 s, or when the segment would end more than 18 s after it started.
// Both comparisons are strict; a token without a leading space never opens a
// segment, so words are never split. Text is the tokens joined and trimmed.
//
// Without timings: one segment spanning the whole result, its text as given.
//
// Times are shifted by `offset`. Times that are not finite are taken as 0
// and all are clamped to [0, 2^53] before use; a segment never ends before it
// starts. A segment whose trimmed text is empty is not returned, so silence
// gives an empty list.
#pragma once

#include <string>
#include <vector>

#include "core/TranscriptSegment.h"
#include "speech/AsrManager.h"

namespace tovrin::core {

std::vector<TranscriptSegment> segmentsFromResult(const speech::AsrResult& result, const std::string& track,
                                                  double offset);

}  // namespace tovrin::core
