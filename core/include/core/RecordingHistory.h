// The in-memory list of recordings a host shows, newest first.
#pragma once

#include <vector>

#include "core/Recording.h"

namespace tovrin::core {

struct RecordingHistory {
  // Adds `recording` to `recordings` (ordered by createdAt, newest first) or
  // replaces the first element with its id: in place when createdAt is the
  // same, otherwise moved to its new place. A recording goes after every
  // element with the same createdAt.
  static void upsert(const Recording& recording, std::vector<Recording>& recordings);
};

}  // namespace tovrin::core
