// One part that the application extracted from an imported file (a PDF page
// with text, a transcript segment, a whole text file). `locator` tells where
// the part sits in its file. JSON form: see Notebook.h.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Uuid.h"

namespace tovrin::notebookcore {

struct NotebookSource {
  foundation::Uuid id;
  foundation::Uuid notebookID;
  std::string title;
  std::string text;
  std::string locator;

  nlohmann::ordered_json toJson() const;
  static NotebookSource fromJson(const foundation::Json& object);

  friend bool operator==(const NotebookSource&, const NotebookSource&) = default;
};

}  // namespace tovrin::notebookcore
