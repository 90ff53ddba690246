// The typed user-defaults store: one JSON object per application, kept in one
// file and rewritten atomically at every change.
//
// Values keep their JSON type, so a Boolean, a text and a dictionary are never
// mistaken for each other: the typed getters answer nullopt both for a missing
// key and for a value of another type, and callers read that as their
// default ("a text where a Boolean belongs loads as off").
//
// The store is a serialized object: every operation is safe from any thread.
// Writes re-read the file first and change only their own key, so another
// process writing other keys of the same file loses nothing. A value that
// cannot be written to disk (a full disk, a read-only folder) stays in effect
// for this process, as the platform's defaults do; callers never see an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovrin::settings {

class UserDefaults {
 public:
  using Json = nlohmann::json;
  using ObservationId = std::uint64_t;
  // Called after the observed key changed, on the thread that changed it.
  using Observer = std::function<void()>;

  // A store kept in `file`. A missing, unreadable or malformed file reads as
  // an empty store; the folder is created at the first write.
  explicit UserDefaults(std::filesystem::path file);

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The running application's store, created on first use:
  // fileFor(ApplicationInfo::main()'s identifier, or "tovrin").
  static std::shared_ptr<UserDefaults> standard();

  // configHome()/"tovrin"/"<applicationId>.json". Throws DataFolderError
  // without a home folder, and std::invalid_argument for an id that is not a
  // plain file name.
  static std::filesystem::path fileFor(std::string_view applicationId);

  const std::filesystem::path& file() const { return file_; }

  // The stored value of any type, or nullopt.
  std::optional<Json> value(std::string_view key) const;
  std::optional<bool> boolValue(std::string_view key) const;
  std::optional<std::string> stringValue(std::string_view key) const;
  // A JSON object, or nullopt.
  std::optional<Json> dictionaryValue(std::string_view key) const;

  // Setters throw std::invalid_argument, and change nothing, for text that is
  // not valid UTF-8.
  void setBool(std::string_view key, bool value);
  void setString(std::string_view key, std::string_view value);
  // Throws std::invalid_argument unless `value` is a JSON object.
  void setDictionary(std::string_view key, const Json& value);
  // Any JSON value; null removes the key.
  void setValue(std::string_view key, const Json& value);
  void remove(std::string_view key);

  // Registers `observer` for changes of `key` (a write of an equal value is
  // no change). After stopObserving returns, the observer is never called.
  ObservationId observe(std::string key, Observer observer);
  void stopObserving(ObservationId id);

 private:
  void change(std::string_view key, const Json* value);
  void notify(std::string_view key);

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json values_;

  // Held while observers run, so stopObserving can wait for a running call.
  // Recursive because an observer may itself write to the store.
  std::recursive_mutex observersMutex_;
  std::multimap<std::string, std::pair<ObservationId, Observer>, std::less<>> observers_;
  ObservationId nextObservation_ = 1;
};

}  // namespace tovrin::settings
