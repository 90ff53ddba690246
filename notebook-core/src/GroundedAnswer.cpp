/*
 * Converts an answer and its citation numbers to and from JSON; one citation that cannot be read
 * as an integer fails the whole answer.
 */
#include "notebookcore/GroundedAnswer.h"

#include "JsonArray.h"

namespace tovrin::notebookcore {
using foundation::Json;

nlohmann::ordered_json GroundedAnswer::toJson() const {
  return {{"answer", answer}, {"citations", citations}};
}

GroundedAnswer GroundedAnswer::fromJson(const Json& object) {
  return {foundation::required<std::string>(object, "answer"),
          requiredArray(object, "citations", [](const Json& number) {
            return foundation::valueAs<std::int64_t>(number, "citation");
          })};
}

}  // namespace tovrin::notebookcore
