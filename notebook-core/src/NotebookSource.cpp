/*
 * Converts a source record to and from the JSON object that is stored as its payload, with both
 * ids written as strings.
 */
#include "notebookcore/NotebookSource.h"

namespace tovrin::notebookcore {
using foundation::required;

nlohmann::ordered_json NotebookSource::toJson() const {
  return {{"id", id.string()},
          {"notebookID", notebookID.string()},
          {"title", title},
          {"text", text},
          {"locator", locator}};
}

NotebookSource NotebookSource::fromJson(const foundation::Json& object) {
  // Values fill the fields by position; three are strings, so swapping them would still compile.
  return {required<foundation::Uuid>(object, "id"), required<foundation::Uuid>(object, "notebookID"),
          required<std::string>(object, "title"), required<std::string>(object, "text"),
          required<std::string>(object, "locator")};
}

}  // namespace tovrin::notebookcore
