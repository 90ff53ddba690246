/*
 * Hashes the start, end, track and text of the segments in list order. Segment ids, revisions and
 * languages are not included, so changing those alone leaves the digest as it was.
 */
#include "core/TranscriptIdentity.h"

#include "NumberText.h"
#include "foundation/Sha256.h"

namespace tovrin::core {

std::string TranscriptIdentity::digest(const std::vector<TranscriptSegment>& segments) {
  foundation::Sha256 hash;
  bool first = true;
  for (const TranscriptSegment& segment : segments) {
    if (!first) hash.update("\n");
    first = false;
    hash.update(shortestText(segment.start) + "|" + shortestText(segment.end) + "|");
    hash.update(segment.track);
    hash.update("|");
    hash.update(segment.text);
  }
  return foundation::Sha256::hex(hash.finish());
}

}  // namespace tovrin::core
