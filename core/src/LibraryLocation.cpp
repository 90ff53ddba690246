/*
 * Picks the library folder: the absolute path given by the bundle when its identifier ends in
 * ".review", otherwise folderName under the data home. A relative or absent path falls back to
 * that default.
 */
#include "core/LibraryLocation.h"

#include "settings/DataFolders.h"

namespace tovrin::core {

std::filesystem::path LibraryLocation::url(std::string_view folderName, const settings::ApplicationInfo& bundle) {
  const std::optional<std::string> identifier = bundle.bundleIdentifier();
  if (identifier && identifier->ends_with(".review")) {
    const std::optional<std::string> review = bundle.string("TovrinReviewLibrary");
    if (review && review->starts_with("/")) return std::filesystem::path(*review);
  }
  return settings::dataHome() / folderName;
}

}  // namespace tovrin::core
