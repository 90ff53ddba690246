#include "settings/DataFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tovrin::settings {
namespace fs = std::filesystem;

namespace {

// An environment value counts only when it is an absolute path, as the XDG
// rules say; a relative one would put files wherever the program was started.
const char* absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] == '/') ? value : nullptr;
}

}  // namespace

fs::path homeFolder() {
  if (const char* home = absoluteEnv("HOME")) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  throw DataFolderError("Your home folder could not be found, so there is nowhere to keep data.");
}

fs::path dataHome() {
  if (const char* xdg = absoluteEnv("XDG_DATA_HOME")) return xdg;
  return homeFolder() / ".local" / "share";
}

fs::path configHome() {
  if (const char* xdg = absoluteEnv("XDG_CONFIG_HOME")) return xdg;
  return homeFolder() / ".config";
}

fs::path notebooksDataRoot() { return dataHome() / "TovrinNotebooks"; }

}  // namespace tovrin::settings
