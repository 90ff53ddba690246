/*
 * Makes a program start at login by keeping a desktop entry in the user's autostart folder. The
 * file is the whole record: registerItem writes it, unregisterItem deletes it, and status reads it
 * again on each call, so a change made by the desktop's own settings is seen. isInstalledLocation
 * stands apart and judges a program by its resolved path.
 */
#include "desktop/LoginItem.h"

#include <fstream>
#include <sstream>

#include "foundation/AtomicFile.h"
#include "settings/ApplicationInfo.h"
#include "settings/DataFolders.h"

namespace tovrin::desktop {
namespace fs = std::filesystem;
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The keys of the [Desktop Entry] group.
struct EntryKeys {
  bool hidden = false;
  bool disabled = false;
};

// A later key overrides an earlier one: after "X-GNOME-Autostart-enabled=true", an appended
// "=false" in the same group disables the entry. A file that cannot be opened gives both flags
// false.
EntryKeys readEntry(const fs::path& file) {
  EntryKeys keys;
  std::ifstream in(file);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header ends the main group, so keys of a "[Desktop Action x]" group are
      // skipped.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inMainGroup || equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    if (key == "Hidden") keys.hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") keys.disabled = value == "false";
  }
  return keys;
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

LoginItem::LoginItem(std::string applicationId, std::string name, fs::path program)
    : applicationId_(std::move(applicationId)), name_(std::move(name)), program_(std::move(program)) {}

LoginItem LoginItem::mainApplication() {
  const settings::ApplicationInfo& info = settings::ApplicationInfo::main();
  return LoginItem(info.bundleIdentifier().value_or("app.tovrin"), info.string("CFBundleName").value_or("Tovrin"),
                   fs::read_symlink("/proc/self/exe"));
}

fs::path LoginItem::autostartFolder() { return settings::configHome() / "autostart"; }

fs::path LoginItem::entryFile() const { return autostartFolder() / (applicationId_ + ".desktop"); }

LoginItemStatus LoginItem::status() const {
  const fs::path file = entryFile();
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return LoginItemStatus::notRegistered;
  const EntryKeys keys = readEntry(file);
  if (keys.hidden || keys.disabled) return LoginItemStatus::notRegistered;
  // Tested after the on/off keys, so an entry that is turned off reports notRegistered even when
  // its program is gone.
  if (!fs::exists(program_, error)) return LoginItemStatus::notFound;
  return LoginItemStatus::enabled;
}

// Escapes twice, because the entry file has two layers: the quoting of Exec arguments, then the
// escaping of string values. A dollar sign becomes \$ in the first pass and \\$ in the second; a
// single backslash ends up as four. A percent sign is doubled, since it would otherwise start a
// field code.
std::string LoginItem::quotedExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void LoginItem::registerItem() const {
  // A line break would end the value and start a new line in the entry. The test comes before any
  // folder or file is created.
  if (!program_.is_absolute() || hasLineBreak(program_.string()) || hasLineBreak(name_)) {
    throw LoginItemError("The program's location can not be written into a startup entry.");
  }
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name_ << "\n"
        << "Exec=" << quotedExecArgument(program_.string()) << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
  const fs::path file = entryFile();
  fs::create_directories(file.parent_path());
  foundation::writeFileAtomically(file, entry.str());
}

// Removing a file that does not exist is not an error, so this can be repeated.
void LoginItem::unregisterItem() const { fs::remove(entryFile()); }

bool isInstalledLocation(const fs::path& program, const fs::path& home) {
  std::error_code error;
  const fs::path real = fs::canonical(program, error);
  if (error) return false;
  const std::string path = real.string();
  std::vector<fs::path> roots = {"/usr", "/opt"};
  // An empty home would turn this into a relative ".local".
  if (!home.empty()) roots.push_back(home / ".local");
  for (const fs::path& root : roots) {
    // The roots are resolved too, so both sides compare as real paths; the weak form accepts a
    // root that does not exist.
    const fs::path resolved = fs::weakly_canonical(root, error);
    if (error) continue;
    // The added slash keeps "/home/u/.localOld/app" from matching "/home/u/.local".
    if (path.starts_with(resolved.string() + "/")) return true;
  }
  return false;
}

}  // namespace tovrin::desktop
