/*
 * Converts one question with its answer and evidence to JSON and back, leaving each evidence chunk
 * to EvidenceChunk's own conversion.
 */
#include "notebookcore/NotebookMessage.h"

#include "JsonArray.h"

namespace tovrin::notebookcore {
using foundation::required;

nlohmann::ordered_json NotebookMessage::toJson() const {
  nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
  for (const EvidenceChunk& chunk : evidence) chunks.push_back(chunk.toJson());
  return {{"id", id.string()},
          {"notebookID", notebookID.string()},
          {"question", question},
          {"answer", answer},
          {"evidence", std::move(chunks)}};
}

NotebookMessage NotebookMessage::fromJson(const foundation::Json& object) {
  // The values fill the members by position, so they must follow the order of declaration;
  // question and answer are both strings, and swapping them would still compile.
  return {required<foundation::Uuid>(object, "id"), required<foundation::Uuid>(object, "notebookID"),
          required<std::string>(object, "question"), required<std::string>(object, "answer"),
          requiredArray(object, "evidence", EvidenceChunk::fromJson)};
}

}  // namespace tovrin::notebookcore
