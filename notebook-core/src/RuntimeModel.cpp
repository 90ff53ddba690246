/*
 * Reads a model description from JSON, including the instances currently loaded, each with its own
 * context length.
 */
#include "notebookcore/RuntimeModel.h"

#include "JsonArray.h"

namespace tovrin::notebookcore {
using foundation::Json;
using foundation::required;

RuntimeModel::Instance RuntimeModel::Instance::fromJson(const Json& object) {
  // The context length sits one level down, in the nested config object, so that object is
  // extracted first.
  const Json config = required<Json>(object, "config");
  return {required<std::string>(object, "id"),
          Config{required<std::int64_t>(config, "context_length")}};
}

RuntimeModel RuntimeModel::fromJson(const Json& object) {
  return RuntimeModel(required<std::string>(object, "key"),
                      required<std::uint64_t>(object, "size_bytes"),
                      requiredArray(object, "loaded_instances", Instance::fromJson));
}

}  // namespace tovrin::notebookcore
