/*
 * Keeps a list of recordings ordered newest first, with one entry replaced or inserted per call.
 */
#include "core/RecordingHistory.h"

#include <algorithm>

namespace tovrin::core {

void RecordingHistory::upsert(const Recording& recording, std::vector<Recording>& recordings) {
  const auto sameId = std::find_if(recordings.begin(), recordings.end(),
                                   [&](const Recording& element) { return element.id == recording.id; });
  if (sameId != recordings.end()) {
    // An unchanged creation date means an unchanged place, so the entry is overwritten where it
    // stands.
    if (sameId->createdAt == recording.createdAt) {
      *sameId = recording;
      return;
    }
    recordings.erase(sameId);
  }
  const double created = recording.createdAt.secondsSinceReferenceDate;
  // Finds the first strictly older entry, so a recording with an equal date goes after those
  // already there.
  const auto later = std::find_if(recordings.begin(), recordings.end(), [&](const Recording& element) {
    return element.createdAt.secondsSinceReferenceDate < created;
  });
  recordings.insert(later, recording);
}

}  // namespace tovrin::core
