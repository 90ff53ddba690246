/*
 * Turns an evidence chunk into an ordered JSON object and back, with the same five keys both ways,
 * all of them required on reading.
 */
#include "notebookcore/EvidenceChunk.h"

namespace tovrin::notebookcore {
using foundation::required;

nlohmann::ordered_json EvidenceChunk::toJson() const {
  return {{"id", id.string()},
          {"sourceID", sourceID.string()},
          {"sourceTitle", sourceTitle},
          {"locator", locator},
          {"text", text}};
}

// The values are placed by position, so two swapped strings would still compile.
EvidenceChunk EvidenceChunk::fromJson(const foundation::Json& object) {
  return {required<foundation::Uuid>(object, "id"), required<foundation::Uuid>(object, "sourceID"),
          required<std::string>(object, "sourceTitle"), required<std::string>(object, "locator"),
          required<std::string>(object, "text")};
}

}  // namespace tovrin::notebookcore
