// One note of a notebook. JSON form: see Notebook.h.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Uuid.h"

namespace tovrin::notebookcore {

struct NotebookNote {
  foundation::Uuid id;
  foundation::Uuid notebookID;
  std::string title;
  std::string text;

  nlohmann::ordered_json toJson() const;
  static NotebookNote fromJson(const foundation::Json& object);

  friend bool operator==(const NotebookNote&, const NotebookNote&) = default;
};

}  // namespace tovrin::notebookcore
