/*
 * Converts a meeting analysis and its entries to JSON and back, with the same keys in both
 * directions. MeetingAnalysis nests its options and entries through their own coding, so an entry
 * that cannot be decoded fails the whole analysis.
 */
#include "core/MeetingAnalysis.h"

#include "RecordCoding.h"

namespace tovrin::core {

using foundation::Json;

Json AnalysisEntry::toJson() const {
  return Json{{"id", id.string()},     {"section", std::string(rawValue(section))},
              {"segmentID", segmentID.string()}, {"text", text},
              {"start", start},        {"track", track},
              {"completed", completed}};
}

// Each key is required, so a missing one throws. The values fill the braces by position, so their
// order has to follow the declaration of AnalysisEntry.
AnalysisEntry AnalysisEntry::fromJson(const Json& object) {
  return AnalysisEntry{foundation::required<foundation::Uuid>(object, "id"),
                       decodeAnalysisSection(foundation::required<Json>(object, "section")),
                       foundation::required<foundation::Uuid>(object, "segmentID"),
                       foundation::required<std::string>(object, "text"),
                       foundation::required<double>(object, "start"),
                       foundation::required<std::string>(object, "track"),
                       foundation::required<bool>(object, "completed")};
}

Json MeetingAnalysis::toJson() const {
  Json object{{"sourceDigest", sourceDigest},
              {"createdAt", createdAt.secondsSinceReferenceDate},
              {"options", options.toJson()},
              {"entries", coding::encodeArray(entries)}};
  // An absent summary leaves the key out, while a present but empty one is still written.
  coding::putIfPresent(object, "summary", summary);
  return object;
}

MeetingAnalysis MeetingAnalysis::fromJson(const Json& object) {
  return MeetingAnalysis{foundation::required<std::string>(object, "sourceDigest"), coding::date(object, "createdAt"),
                         AnalysisOptions::fromJson(coding::objectMember(object, "options")),
                         foundation::optional<std::string>(object, "summary"),
                         coding::records<AnalysisEntry>(object, "entries")};
}

}  // namespace tovrin::core
