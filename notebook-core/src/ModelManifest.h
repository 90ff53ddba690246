// The model repository service's manifest of one repository revision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"

namespace tovrin::notebookcore {

struct ModelManifest {
  struct File {
    std::string rfilename;                 // the path inside the repository
    std::optional<std::uint64_t> size;     // bytes
    std::optional<std::string> lfsSha256;  // "lfs"."sha256", hexadecimal
  };

  std::string sha;  // the revision's commit hash
  std::vector<File> siblings;

  // Reads "sha" and "siblings" (both required); other members are ignored.
  // Throws foundation::JsonError.
  static ModelManifest fromJson(const foundation::Json& object);
};

}  // namespace tovrin::notebookcore
