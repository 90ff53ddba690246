/*
 * Creates transcript segments, joins token text for them and converts them to and from JSON. New
 * segments get a random id, while decoded ones keep the stored id.
 */
#include "core/TranscriptSegment.h"

#include "RecordCoding.h"
#include "foundation/Unicode.h"

namespace tovrin::core {

using foundation::Json;

TranscriptSegment TranscriptSegment::make(double start, double end, std::string track, std::string text) {
  // A new segment starts at revision 0, marked final, with no language.
  return TranscriptSegment{foundation::Uuid::random(), start, end, std::move(track), std::move(text), 0, true,
                           std::nullopt};
}

std::string TranscriptSegment::joinedText(const std::vector<std::string>& pieces) {
  std::string joined;
  // No separator is added because the pieces carry their own spaces: " Hel", "lo" and " you" give
  // "Hello you" after trimming.
  for (const std::string& piece : pieces) joined += piece;
  return foundation::trimWhitespaceAndNewlines(joined);
}

Json TranscriptSegment::toJson() const {
  Json object{{"id", id.string()}, {"start", start},       {"end", end},        {"track", track},
              {"text", text},      {"revision", revision}, {"isFinal", isFinal}};
  // Language is the one optional field; fromJson requires the rest.
  coding::putIfPresent(object, "language", language);
  return object;
}

TranscriptSegment TranscriptSegment::fromJson(const Json& object) {
  return TranscriptSegment{foundation::required<foundation::Uuid>(object, "id"),
                           foundation::required<double>(object, "start"),
                           foundation::required<double>(object, "end"),
                           foundation::required<std::string>(object, "track"),
                           foundation::required<std::string>(object, "text"),
                           foundation::required<std::int64_t>(object, "revision"),
                           foundation::required<bool>(object, "isFinal"),
                           foundation::optional<std::string>(object, "language")};
}

}  // namespace tovrin::core
