/*
 * Converts a text job to and from JSON; kind and state are required when reading, while message is
 * optional and is written only when present.
 */
#include "core/TextJob.h"

#include "RecordCoding.h"

namespace tovrin::core {

using foundation::Json;

Json TextJob::toJson() const {
  Json object{{"kind", kind}, {"state", state}};
  coding::putIfPresent(object, "message", message);
  return object;
}

TextJob TextJob::fromJson(const Json& object) {
  return TextJob{foundation::required<std::string>(object, "kind"), foundation::required<std::string>(object, "state"),
                 foundation::optional<std::string>(object, "message")};
}

}  // namespace tovrin::core
