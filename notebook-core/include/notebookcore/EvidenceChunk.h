// One passage: a window of a source's text with the source's title and
// locator copied in. The unit of search and of citation. JSON form: see
// Notebook.h.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Uuid.h"

namespace tovrin::notebookcore {

struct EvidenceChunk {
  foundation::Uuid id;
  foundation::Uuid sourceID;
  std::string sourceTitle;
  std::string locator;
  std::string text;

  nlohmann::ordered_json toJson() const;
  static EvidenceChunk fromJson(const foundation::Json& object);

  friend bool operator==(const EvidenceChunk&, const EvidenceChunk&) = default;
};

}  // namespace tovrin::notebookcore
