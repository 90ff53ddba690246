// Figures over a list of recordings: how many, how many transcribed, how
// long, how many words, how many current summaries.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Recording.h"

namespace tovrin::core {

struct LibraryStatistics {
  explicit LibraryStatistics(const std::vector<Recording>& recordings);

  std::int64_t total = 0;
  std::int64_t transcribed = 0;  // recordings with at least one segment
  // Per recording, the larger of its duration and the end of its last
  // segment. A duration or end that is not a finite, non-negative number
  // counts as 0, so one damaged record cannot make the sum meaningless.
  double seconds = 0;
  // Maximal runs of characters without the Unicode White_Space property.
  std::int64_t words = 0;
  std::int64_t summaries = 0;  // recordings whose summary was made from the present transcript
};

}  // namespace tovrin::core
