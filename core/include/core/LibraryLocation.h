// Where an application keeps its recordings library.
#pragma once

#include <filesystem>
#include <string_view>

#include "settings/ApplicationInfo.h"

namespace tovrin::core {

struct LibraryLocation {
  // A review build (identifier ending in ".review") whose
  // "TovrinReviewLibrary" key holds an absolute path uses that path;
  // everything else uses `folderName` under the data folder
  // ($XDG_DATA_HOME, else ~/.local/share). The folder is not created here.
  // Throws settings::DataFolderError when no home folder is known.
  static std::filesystem::path url(std::string_view folderName, const settings::ApplicationInfo& bundle);
};

}  // namespace tovrin::core
