// One answered question with full copies of the passages that support it.
// "evidence" is an array of complete passages in the message's order (empty
// when there are none); one passage that does not read fails the whole
// message. JSON form: see Notebook.h.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "notebookcore/EvidenceChunk.h"

namespace tovrin::notebookcore {

struct NotebookMessage {
  foundation::Uuid id;
  foundation::Uuid notebookID;
  std::string question;
  std::string answer;
  std::vector<EvidenceChunk> evidence;

  nlohmann::ordered_json toJson() const;
  static NotebookMessage fromJson(const foundation::Json& object);

  friend bool operator==(const NotebookMessage&, const NotebookMessage&) = default;
};

}  // namespace tovrin::notebookcore
