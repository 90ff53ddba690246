/*
 * Creates a text artifact and converts it to and from JSON. The creation date travels as a number
 * of seconds, and the keys written by toJson are the ones fromJson looks up, so the two must
 * change together.
 */
#include "core/TextArtifact.h"

#include "RecordCoding.h"

namespace tovrin::core {

using foundation::Json;

TextArtifact TextArtifact::make(std::string text, std::string sourceDigest, std::string engine,
                                std::optional<std::vector<TranscriptSegment>> segments) {
  // The creation date is the moment of this call; fromJson restores the stored one instead.
  return TextArtifact{std::move(text), std::move(sourceDigest), std::move(engine), Date::now(), std::move(segments)};
}

Json TextArtifact::toJson() const {
  Json object{{"text", text},
              {"sourceDigest", sourceDigest},
              {"engine", engine},
              {"createdAt", createdAt.secondsSinceReferenceDate}};
  // The key is left out when there are no segments, which keeps "none" distinct from an empty
  // list.
  if (segments) object["segments"] = coding::encodeArray(*segments);
  return object;
}

TextArtifact TextArtifact::fromJson(const Json& object) {
  return TextArtifact{foundation::required<std::string>(object, "text"),
                      foundation::required<std::string>(object, "sourceDigest"),
                      foundation::required<std::string>(object, "engine"), coding::date(object, "createdAt"),
                      coding::optionalRecords<TranscriptSegment>(object, "segments")};
}

}  // namespace tovrin::core
