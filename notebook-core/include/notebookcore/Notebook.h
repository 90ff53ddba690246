// A notebook: an id and a title. Notebooks are only ever added; a title is
// never changed once stored.
//
// Every notebook record (this one, NotebookSource, EvidenceChunk,
// NotebookMessage, NotebookNote) is stored as one compact JSON object whose
// keys are the field names, written in declaration order and always present.
// Ids are written in upper-case hyphenated form. Reading requires every key
// with the right type: a missing key, a wrong type or a malformed id throws
// foundation::JsonError.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Uuid.h"

namespace tovrin::notebookcore {

struct Notebook {
  foundation::Uuid id;
  std::string title;

  nlohmann::ordered_json toJson() const;
  static Notebook fromJson(const foundation::Json& object);

  friend bool operator==(const Notebook&, const Notebook&) = default;
};

}  // namespace tovrin::notebookcore
