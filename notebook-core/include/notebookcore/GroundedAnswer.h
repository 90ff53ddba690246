// An answer and the 1-based numbers of the passages that support it, counted
// in the evidence list the answer was made from. After validation the
// citations are ascending and hold no number twice.
//
// JSON form: {"answer": string, "citations": [integers]}, both required.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tovrin::notebookcore {

struct GroundedAnswer {
  std::string answer;  // as shown, inline references such as "[2]" included
  std::vector<std::int64_t> citations;

  nlohmann::ordered_json toJson() const;
  // Throws foundation::JsonError on a missing key or a wrong type.
  static GroundedAnswer fromJson(const foundation::Json& object);

  friend bool operator==(const GroundedAnswer&, const GroundedAnswer&) = default;
};

}  // namespace tovrin::notebookcore
