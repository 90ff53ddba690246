// Launch at login as the desktop does it (XDG Autostart): an entry
// "<application id>.desktop" in $XDG_CONFIG_HOME/autostart (default
// ~/.config/autostart) that starts the program by its absolute path.
//
// The status is read back from that file every time, so a change made by
// the desktop's own settings shows: an entry with "Hidden=true" or
// "X-GNOME-Autostart-enabled=false" counts as off.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tovrin::desktop {

enum class LoginItemStatus {
  notRegistered,
  enabled,
  // The desktop wants the user's approval first. Autostart entries need
  // none; the value exists for the family's views.
  requiresApproval,
  // The entry's program no longer exists.
  notFound,
};

class LoginItemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoginItem {
 public:
  // `applicationId` names the entry file; `program` must be absolute.
  LoginItem(std::string applicationId, std::string name, std::filesystem::path program);

  // The running program: the identifier and name from its information keys
  // and the real path of its executable.
  static LoginItem mainApplication();

  // $XDG_CONFIG_HOME/autostart (throws DataFolderError without a home).
  static std::filesystem::path autostartFolder();
  const std::filesystem::path& program() const { return program_; }
  std::filesystem::path entryFile() const;

  LoginItemStatus status() const;

  // Writes the entry atomically. Throws LoginItemError or
  // std::filesystem::filesystem_error.
  void registerItem() const;
  // Removes the entry; an absent entry is not an error.
  void unregisterItem() const;

  // The Exec line's program argument, quoted as the Desktop Entry
  // specification asks: inside double quotes, `"`, `` ` ``, `$` and `\` are
  // escaped with a backslash, `%` is doubled, and every backslash is then
  // escaped once more as the file's string syntax requires.
  static std::string quotedExecArgument(const std::string& path);

 private:
  std::string applicationId_;
  std::string name_;
  std::filesystem::path program_;
};

// Whether `program` runs from an installed location: its real path (links
// resolved) lies under /usr, /opt or the user's ~/.local, not in a build
// tree or a download folder.
bool isInstalledLocation(const std::filesystem::path& program, const std::filesystem::path& home);

}  // namespace tovrin::desktop
