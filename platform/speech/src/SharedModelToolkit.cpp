/*
 * Connects the speech toolkit's steps: find the model folder, fill it by download, load an engine
 * from a file, and make a manager to run it. Engines come from a process-wide cache, so toolkits
 * loading the same file share one.
 */
#include "speech/SharedModelToolkit.h"

#include <algorithm>

#include "ModelDownloader.h"
#include "ParakeetAsrManager.h"
#include "SharedEngines.h"
#include "settings/DataFolders.h"

namespace tovrin::speech {
namespace fs = std::filesystem;

EngineUnavailable::EngineUnavailable()
    : std::runtime_error("No speech engine on this computer can run the Parakeet model.") {}

std::shared_ptr<SpeechToolkit> SpeechToolkit::system() {
  return std::make_shared<SharedModelToolkit>(ModelDownloadSource::standard());
}

SharedModelToolkit::SharedModelToolkit(ModelDownloadSource source) : source_(std::move(source)) {}

fs::path SharedModelToolkit::modelDirectory() const {
  return settings::dataHome() / "tovrin-speech" / "models" / "parakeet-tdt-0.6b-v3";
}

bool SharedModelToolkit::modelsExist(const fs::path& directory) const {
  return std::all_of(std::begin(parakeet::kAllFiles), std::end(parakeet::kAllFiles), [&](const char* name) {
    // A failed lookup counts as a missing file instead of throwing.
    std::error_code error;
    return fs::exists(directory / name, error);
  });
}

fs::path SharedModelToolkit::downloadModels(std::stop_token stop) {
  const fs::path directory = modelDirectory();
  // The downloader writes straight into this folder, so it must exist first.
  fs::create_directories(directory);
  downloadModelFiles(source_, directory, parakeet::kAllFiles, stop);
  return directory;
}

LoadedModel SharedModelToolkit::loadModel(const fs::path& file, const ModelConfiguration& configuration) {
  return {file, configuration, sharedEngine(file)};
}

// The new manager has no engine yet; transcribing before load throws EngineUnavailable.
std::shared_ptr<AsrManager> SharedModelToolkit::makeAsrManager(const AsrConfiguration&) {
  return std::make_shared<ParakeetAsrManager>();
}

}  // namespace tovrin::speech
