// The speech-model toolkit as the transcriber uses it: the family's shared
// model folder, the presence check of the model files, their download, and
// loading them into an ASR manager.
//
// SpeechToolkit::system() is the real toolkit (SharedModelToolkit). Tests of
// the transcriber's own logic substitute a scripted one.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stop_token>

#include "speech/AsrManager.h"

namespace tovrin::speech {

// No engine on this computer can run the model file.
class EngineUnavailable : public std::runtime_error {
 public:
  EngineUnavailable();
};

class SpeechToolkit {
 public:
  virtual ~SpeechToolkit() = default;

  // The shared folder of the version-3 model, the same for every application
  // of the family.
  virtual std::filesystem::path modelDirectory() const = 0;

  // True when every file of parakeet::kAllFiles is present in `directory`
  // (whether it can be read is for loadModel to find out).
  virtual bool modelsExist(const std::filesystem::path& directory) const = 0;

  // Downloads the model files that are missing into modelDirectory() and
  // returns that folder. Throws tovrin::Cancelled when `stop` is requested.
  virtual std::filesystem::path downloadModels(std::stop_token stop) = 0;

  // Reads and checks one model file. Throws an error naming the file when
  // it cannot be read or is damaged, EngineUnavailable when nothing here
  // can run it.
  virtual LoadedModel loadModel(const std::filesystem::path& file, const ModelConfiguration& configuration) = 0;

  virtual std::shared_ptr<AsrManager> makeAsrManager(const AsrConfiguration& configuration) = 0;

  // The toolkit of this computer, downloading from ModelDownloadSource::standard().
  static std::shared_ptr<SpeechToolkit> system();
};

}  // namespace tovrin::speech
