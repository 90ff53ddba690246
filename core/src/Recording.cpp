/*
 * Creates recordings, renders their transcript as text, and converts them to and from JSON. toJson
 * and fromJson must agree on keys and on which members may be absent, since a required key that is
 * missing makes the whole recording unreadable. Nested records use their own coding. The digest of
 * the segments ties derived texts to the transcript they were made from.
 */
#include "core/Recording.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "RecordCoding.h"
#include "core/TranscriptIdentity.h"

namespace tovrin::core {

using foundation::Json;

namespace {

// Whole seconds of a start time, cut toward zero. Times outside what a
// 64-bit count can hold, and negative or non-finite ones, count as 0.
std::int64_t wholeSeconds(double start) {
  // The negated test also catches not-a-number, for which each comparison is false. The upper
  // bound is 2^63, the first value whose conversion to a signed 64-bit integer would be undefined.
  if (!(start > 0) || start >= 9223372036854775808.0) return 0;
  return static_cast<std::int64_t>(start);
}

}  // namespace

// Members not set here keep their defaults.
Recording Recording::make(std::string title) {
  Recording recording;
  recording.id = foundation::Uuid::random();
  recording.title = std::move(title);
  recording.createdAt = Date::now();
  return recording;
}

std::string Recording::transcriptText() const {
  std::string text;
  bool first = true;
  for (const TranscriptSegment& segment : segments) {
    if (!first) text += "\n\n";
    first = false;
    const std::int64_t seconds = wholeSeconds(segment.start);
    char stamp[64];
    // A start of 3725.9 is cut to 3725 seconds and shown as "[62:05] ", since minutes are not
    // carried over into hours. Even the largest count wholeSeconds returns fits the buffer.
    std::snprintf(stamp, sizeof stamp, "[%02" PRId64 ":%02" PRId64 "] ", seconds / 60, seconds % 60);
    text += stamp;
    text += segment.track;
    text += '\n';
    text += segment.text;
  }
  return text;
}

std::string Recording::transcriptDigest() const { return TranscriptIdentity::digest(segments); }

// The digest is computed afresh on each call, so a text stops being current once the segments give
// a different digest.
bool Recording::isCurrent(const TextArtifact& artifact) const { return artifact.sourceDigest == transcriptDigest(); }

Json Recording::toJson() const {
  // Begun as an explicit object so that a recording without offsets writes {} and not null, which
  // fromJson would reject.
  Json offsetsObject = Json::object();
  for (const auto& [file, offset] : offsets) offsetsObject[file] = offset;
  Json object{{"id", id.string()},
              {"title", title},
              {"createdAt", createdAt.secondsSinceReferenceDate},
              {"state", state},
              {"audioFiles", audioFiles},
              {"offsets", std::move(offsetsObject)},
              {"segments", coding::encodeArray(segments)},
              {"duration", duration}};
  coding::putIfPresent(object, "failure", failure);
  coding::putIfPresent(object, "engine", engine);
  coding::putRecordIfPresent(object, "callOrigin", callOrigin);
  coding::putRecordIfPresent(object, "summary", summary);
  // An absent map leaves the key out, while an empty one is written as {}; fromJson keeps the two
  // apart.
  if (translations) {
    Json byLanguage = Json::object();
    for (const auto& [language, artifact] : *translations) byLanguage[language] = artifact.toJson();
    object["translations"] = std::move(byLanguage);
  }
  coding::putRecordIfPresent(object, "textJob", textJob);
  coding::putIfPresent(object, "dictationTarget", dictationTarget);
  // Tests whether a value is present, not whether it is true, so a stored false is written too.
  if (favorite) object["favorite"] = *favorite;
  coding::putRecordIfPresent(object, "analysis", analysis);
  coding::putRecordIfPresent(object, "analysisOptions", analysisOptions);
  return object;
}

// Fills a local recording that is returned only when every member has decoded, so the caller never
// receives a partly read one. Problems surface as exceptions, the first one ending the reading.
Recording Recording::fromJson(const Json& object) {
  Recording recording;
  recording.id = foundation::required<foundation::Uuid>(object, "id");
  recording.title = foundation::required<std::string>(object, "title");
  recording.createdAt = coding::date(object, "createdAt");
  recording.state = foundation::required<std::string>(object, "state");
  recording.audioFiles = coding::decodeArray<std::string>(
      coding::arrayMember(object, "audioFiles"),
      [](const Json& name) { return foundation::valueAs<std::string>(name, "an audio file name"); });
  const Json& offsetsObject = coding::objectMember(object, "offsets");
  for (const auto& [file, offset] : offsetsObject.items()) {
    // The file name goes into the error text, so a bad number can be found among many offsets.
    recording.offsets[file] = foundation::valueAs<double>(offset, "the offset of \"" + file + "\"");
  }
  recording.segments = coding::records<TranscriptSegment>(object, "segments");
  recording.duration = foundation::required<double>(object, "duration");
  recording.failure = foundation::optional<std::string>(object, "failure");
  recording.engine = foundation::optional<std::string>(object, "engine");
  recording.callOrigin = coding::optionalRecord<CallOrigin>(object, "callOrigin");
  recording.summary = coding::optionalRecord<TextArtifact>(object, "summary");
  if (const Json* byLanguage = coding::optionalMember(object, "translations")) {
    if (!byLanguage->is_object()) throw foundation::JsonError("Expected an object for the key \"translations\".");
    // Creates the map before any entry is read, so that {} comes back as an empty map rather than
    // as no translations.
    recording.translations.emplace();
    for (const auto& [language, artifact] : byLanguage->items()) {
      recording.translations->emplace(language, TextArtifact::fromJson(artifact));
    }
  }
  recording.textJob = coding::optionalRecord<TextJob>(object, "textJob");
  recording.dictationTarget = foundation::optional<std::string>(object, "dictationTarget");
  recording.favorite = foundation::optional<bool>(object, "favorite");
  recording.analysis = coding::optionalRecord<MeetingAnalysis>(object, "analysis");
  recording.analysisOptions = coding::optionalRecord<AnalysisOptions>(object, "analysisOptions");
  return recording;
}

}  // namespace tovrin::core
