// The speech-model toolkit of this computer.
//
// Model folder: $XDG_DATA_HOME/tovrin-speech/models/parakeet-tdt-0.6b-v3
// (default ~/.local/share/...), one place for every application of the
// family; the folder that holds it also holds the installation's lock file.
//
// Download: the repository's file list, then each model file that is
// missing, checked against its listed size (and SHA-256 where the listing
// gives one) and moved into place atomically, so a file is either complete
// or absent and an interrupted download resumes with the files still
// missing. Names from the listing are checked before they become paths.
//
// The compiled models are in a format that no engine on Linux runs yet, so
// loadCompiledModel throws EngineUnavailable.
#pragma once

#include "speech/ModelDownloadSource.h"
#include "speech/SpeechToolkit.h"

namespace tovrin::speech {

class SharedModelToolkit : public SpeechToolkit {
 public:
  explicit SharedModelToolkit(ModelDownloadSource source);

  std::filesystem::path modelDirectory() const override;
  bool modelsExist(const std::filesystem::path& directory) const override;
  std::filesystem::path downloadModels(std::stop_token stop) override;
  CompiledModel loadCompiledModel(const std::filesystem::path& file,
                                  const ModelConfiguration& configuration) override;
  std::shared_ptr<AsrManager> makeAsrManager(const AsrConfiguration& configuration) override;

 private:
  ModelDownloadSource source_;
};

}  // namespace tovrin::speech
