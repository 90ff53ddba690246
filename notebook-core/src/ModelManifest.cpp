/*
 * Turns the repository's JSON into a ModelManifest, keeping the order of the files. An entry may
 * lack a size or an "lfs" member, and the field then stays empty.
 */
#include "ModelManifest.h"

namespace tovrin::notebookcore {
using foundation::Json;
using foundation::optional;
using foundation::required;

ModelManifest ModelManifest::fromJson(const Json& object) {
  ModelManifest manifest;
  manifest.sha = required<std::string>(object, "sha");
  const Json siblings = required<Json>(object, "siblings");
  if (!siblings.is_array()) throw foundation::JsonError("The manifest's \"siblings\" is not an array.");
  for (const Json& sibling : siblings) {
    File file{required<std::string>(sibling, "rfilename"), optional<std::uint64_t>(sibling, "size"), std::nullopt};
    // Once "lfs" is there, its "sha256" is required, so a large file without a digest fails the
    // whole manifest.
    if (const auto lfs = optional<Json>(sibling, "lfs")) file.lfsSha256 = required<std::string>(*lfs, "sha256");
    manifest.siblings.push_back(std::move(file));
  }
  return manifest;
}

}  // namespace tovrin::notebookcore
