// A text derived from a transcript (an excerpt summary or a translation),
// stored in its recording with the digest of the transcript it was made
// from, so a later change of the transcript shows it as stale.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Date.h"
#include "core/TranscriptSegment.h"
#include "foundation/Json.h"

namespace tovrin::core {

struct TextArtifact {
  std::string text;
  std::string sourceDigest;  // TranscriptIdentity::digest of the segments it came from
  std::string engine;        // display label of what made it
  Date createdAt;
  std::optional<std::vector<TranscriptSegment>> segments;  // a translation's segments

  // Made now.
  static TextArtifact make(std::string text, std::string sourceDigest, std::string engine,
                           std::optional<std::vector<TranscriptSegment>> segments = std::nullopt);

  foundation::Json toJson() const;
  static TextArtifact fromJson(const foundation::Json& object);

  friend bool operator==(const TextArtifact&, const TextArtifact&) = default;
};

}  // namespace tovrin::core
