/*
 * Keeps settings in memory as one JSON object and writes them to a file. Reads copy from values_
 * under mutex_, and the setters lead to change(), which merges one key into the file's current
 * content, replaces values_, tries to write the file and then calls notify() if the value differs.
 * Observers have a separate lock, and mutex_ is released before they run, so they can read and
 * write the store themselves.
 */
#include "settings/UserDefaults.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/AtomicFile.h"
#include "settings/ApplicationInfo.h"
#include "settings/DataFolders.h"

namespace tovrin::settings {
namespace fs = std::filesystem;

namespace {

// Whatever is on disk as an object; anything unreadable counts as empty,
// because a damaged settings file must not keep the program from starting.
nlohmann::json readStore(const fs::path& file) {
  try {
    auto parsed = nlohmann::json::parse(foundation::readFile(file));
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  // Reached after a failed read and also for valid JSON of another type, such as [1, 2], so
  // callers can use the result as an object without checking.
  return nlohmann::json::object();
}

std::optional<nlohmann::json> lookUp(const nlohmann::json& values, std::string_view key) {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return *found;
}

}  // namespace

// file_ is declared before values_ in the class, so it is already initialised when readStore()
// uses it; the two members must keep that order.
UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)), values_(readStore(file_)) {}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  // If fileFor() throws, the static stays uninitialised and the next call tries again.
  static const std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>(
      fileFor(ApplicationInfo::main().bundleIdentifier().value_or("tovrin")));
  return store;
}

fs::path UserDefaults::fileFor(std::string_view applicationId) {
  // The explicit length 2 keeps the zero byte in the search set; as a plain C string the literal
  // would end after the slash.
  if (applicationId.empty() || applicationId == "." || applicationId == ".." ||
      applicationId.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    throw std::invalid_argument("The application identifier is not a usable file name.");
  }
  return configHome() / "tovrin" / (std::string(applicationId) + ".json");
}

std::optional<nlohmann::json> UserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return lookUp(values_, key);
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  auto stored = value(key);
  if (!stored || !stored->is_boolean()) return std::nullopt;
  return stored->get<bool>();
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  auto stored = value(key);
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

std::optional<nlohmann::json> UserDefaults::dictionaryValue(std::string_view key) const {
  auto stored = value(key);
  if (!stored || !stored->is_object()) return std::nullopt;
  return stored;
}

void UserDefaults::setBool(std::string_view key, bool value) {
  const Json json(value);
  change(key, &json);
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
  const Json json(value);
  change(key, &json);
}

void UserDefaults::setDictionary(std::string_view key, const Json& value) {
  if (!value.is_object()) throw std::invalid_argument("A dictionary setting needs a JSON object.");
  change(key, &value);
}

void UserDefaults::setValue(std::string_view key, const Json& value) {
  change(key, value.is_null() ? nullptr : &value);
}

void UserDefaults::remove(std::string_view key) { change(key, nullptr); }

void UserDefaults::change(std::string_view key, const Json* value) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    auto before = lookUp(values_, key);
    // Writing "dark" over "dark", or removing an absent key, gives false, so no observer is
    // called, though the file is still written.
    changed = value ? (!before || *before != *value) : before.has_value();

    // Start from the file so keys written by another process are kept.
    Json updated = readStore(file_);
    if (value) {
      updated[std::string(key)] = *value;
    } else {
      updated.erase(std::string(key));
    }
    std::string text;
    try {
      // Serialising comes before values_ is assigned, so text that dump() rejects leaves both
      // memory and file as they were.
      text = updated.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
      throw std::invalid_argument("A setting must be valid UTF-8 text.");
    }
    values_ = std::move(updated);
    try {
      fs::create_directories(file_.parent_path());
      foundation::writeFileAtomically(file_, text);
    } catch (const std::exception&) {
      // Kept in memory for this run; see the header.
    }
  }
  // mutex_ is not recursive, so calling observers inside the block above would deadlock as soon as
  // one of them read the store.
  if (changed) notify(key);
}

void UserDefaults::notify(std::string_view key) {
  std::lock_guard lock(observersMutex_);
  // Copied, because an observer may register or remove observers.
  std::vector<Observer> toCall;
  for (auto [it, end] = observers_.equal_range(key); it != end; ++it) toCall.push_back(it->second.second);
  for (const auto& observer : toCall) observer();
}

UserDefaults::ObservationId UserDefaults::observe(std::string key, Observer observer) {
  std::lock_guard lock(observersMutex_);
  const ObservationId id = nextObservation_++;
  observers_.emplace(std::move(key), std::make_pair(id, std::move(observer)));
  return id;
}

void UserDefaults::stopObserving(ObservationId id) {
  std::lock_guard lock(observersMutex_);
  // The map is ordered by key, not by id, so this is a linear search; an id that is not found is
  // ignored.
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (it->second.first == id) {
      observers_.erase(it);
      return;
    }
  }
}

}  // namespace tovrin::settings
