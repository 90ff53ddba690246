// One entry of the model inventory handed to the settings sheet.
//
// Read from JSON only (keys "key", "size_bytes", "loaded_instances", all
// required). The two memory figures have no key: they are absent after
// reading and are set by the answer engine for the loaded model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"

namespace tovrin::notebookcore {

struct RuntimeModel {
  struct Instance {
    struct Config {
      std::int64_t context_length = 0;  // tokens

      friend bool operator==(const Config&, const Config&) = default;
    };

    std::string id;
    Config config;

    static Instance fromJson(const foundation::Json& object);
    friend bool operator==(const Instance&, const Instance&) = default;
  };

  RuntimeModel(std::string id, std::uint64_t diskBytes, std::vector<Instance> instances)
      : id(std::move(id)), diskBytes(diskBytes), instances(std::move(instances)) {}

  std::string id;
  std::uint64_t diskBytes;
  std::vector<Instance> instances;  // empty when the model is not loaded
  std::optional<std::uint64_t> allocatedBytes;  // the runtime's active memory
  std::optional<std::uint64_t> cacheBytes;      // the runtime's cached memory

  // Throws foundation::JsonError when a required key is missing or of the
  // wrong type, here or in an instance.
  static RuntimeModel fromJson(const foundation::Json& object);

  friend bool operator==(const RuntimeModel&, const RuntimeModel&) = default;
};

}  // namespace tovrin::notebookcore
