#include "SharedEngines.h"

#include <map>
#include <mutex>

#include "parakeet/NemoFile.h"

namespace tovrin::speech {
namespace fs = std::filesystem;
namespace {

struct Identity {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const fs::path& file) {
  std::error_code error;
  Identity identity{fs::file_size(file, error), {}};
  identity.modified = fs::last_write_time(file, error);
  return identity;
}

struct Cached {
  Identity identity;
  std::weak_ptr<const parakeet::Engine> engine;
};

}  // namespace

std::shared_ptr<const parakeet::Engine> sharedEngine(const fs::path& file) {
  static std::mutex mutex;
  static std::map<fs::path, Cached> engines;
  // Held while loading: a second caller waits for the first load and
  // shares its engine rather than building one of its own.
  std::lock_guard lock(mutex);
  const fs::path key = fs::absolute(file).lexically_normal();
  const Identity identity = identityOf(file);
  Cached& cached = engines[key];
  if (auto engine = cached.engine.lock(); engine && cached.identity == identity) return engine;
  auto checkpoint = std::make_shared<const parakeet::Checkpoint>(parakeet::readNemoFile(file));
  try {
    auto engine = std::make_shared<const parakeet::Engine>(std::move(checkpoint));
    cached = {identity, engine};
    return engine;
  } catch (const parakeet::ModelFileError& error) {
    // The engine names the tensor or value it refuses; the user needs the file.
    throw parakeet::ModelFileError("The speech model file \"" + file.string() +
                                   "\" is damaged or not a Parakeet model. " + error.what());
  }
}

}  // namespace tovrin::speech
