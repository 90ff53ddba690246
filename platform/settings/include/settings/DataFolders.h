// Where the family's programs keep their files, following the XDG base
// directory rules. Every function throws DataFolderError when no home folder
// is known: a relative path is never returned.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace tovrin::settings {

class DataFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $HOME (else the password database's entry for this user).
std::filesystem::path homeFolder();

// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::filesystem::path dataHome();

// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::filesystem::path configHome();

// The notebooks application's data root: dataHome()/"TovrinNotebooks".
std::filesystem::path notebooksDataRoot();

}  // namespace tovrin::settings
