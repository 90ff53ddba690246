// One timed piece of a transcript, as recording files and the transcriber
// carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "foundation/Uuid.h"

namespace tovrin::core {

struct TranscriptSegment {
  foundation::Uuid id;
  double start = 0;  // seconds on the recording's time line
  double end = 0;
  std::string track;  // a free label of the audio track ("Audio", "Me", ...)
  std::string text;
  std::int64_t revision = 0;
  bool isFinal = true;
  std::optional<std::string> language;  // set on translated segments

  // A new segment: a random id, revision 0, final, no language.
  static TranscriptSegment make(double start, double end, std::string track, std::string text);

  // The pieces concatenated with no separator, then trimmed of white space
  // and line breaks at both ends.
  static std::string joinedText(const std::vector<std::string>& pieces);

  // JSON object with the field names as keys; `language` only when present.
  foundation::Json toJson() const;
  // Strict for the seven required keys, lenient (missing or null) for
  // `language`; throws foundation::JsonError.
  static TranscriptSegment fromJson(const foundation::Json& object);

  friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

}  // namespace tovrin::core
