/*
 * Converts a note to JSON and back, with all four members required when reading.
 */
#include "notebookcore/NotebookNote.h"

namespace tovrin::notebookcore {
using foundation::required;

nlohmann::ordered_json NotebookNote::toJson() const {
  return {{"id", id.string()},
          {"notebookID", notebookID.string()},
          {"title", title},
          {"text", text}};
}

NotebookNote NotebookNote::fromJson(const foundation::Json& object) {
  // Filled by position: the two ids and the two strings could each be swapped without a compile
  // error.
  return {required<foundation::Uuid>(object, "id"), required<foundation::Uuid>(object, "notebookID"),
          required<std::string>(object, "title"), required<std::string>(object, "text")};
}

}  // namespace tovrin::notebookcore
