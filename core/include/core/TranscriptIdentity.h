// The digest of a transcript, which marks a derived text or a meeting
// analysis as current or stale. It must equal what the family's other
// applications compute, since they store these digests.
#pragma once

#include <string>
#include <vector>

#include "core/TranscriptSegment.h"

namespace tovrin::core {

struct TranscriptIdentity {
  // SHA-256, as 64 lower-case hex digits, of the UTF-8 text that has one
  // line "start|end|track|text" per segment, joined by line feeds with none
  // after the last. Times are written in their shortest round-trip form with
  // at least one decimal ("3.0", "2.5", "1e-05"). Ids, revisions, final marks
  // and languages are not part of it; nothing is escaped or normalised.
  static std::string digest(const std::vector<TranscriptSegment>& segments);
};

}  // namespace tovrin::core
