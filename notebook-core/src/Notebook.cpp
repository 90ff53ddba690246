/*
 * Converts a notebook to JSON and back; both members are required when reading, and the ordered
 * type keeps "id" before "title".
 */
#include "notebookcore/Notebook.h"

namespace tovrin::notebookcore {
using foundation::required;

nlohmann::ordered_json Notebook::toJson() const {
  return {{"id", id.string()}, {"title", title}};
}

Notebook Notebook::fromJson(const foundation::Json& object) {
  return {required<foundation::Uuid>(object, "id"), required<std::string>(object, "title")};
}

}  // namespace tovrin::notebookcore
