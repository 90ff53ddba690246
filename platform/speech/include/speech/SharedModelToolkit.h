// The speech-model toolkit of this computer.
//
// Model folder: $XDG_DATA_HOME/tovrin-speech/models/parakeet-tdt-0.6b-v3
// (default ~/.local/share/...), one place for every application of the
// family; the folder that holds it also holds the installation's lock file.
//
// Download: the repository's file list, then the files of each model entry
// that is missing (the vocabulary, each compiled-model folder), each checked
// against its listed size and, where the listing gives one, its SHA-256. An
// entry is moved to its final name only once all its files are complete, so
// the presence check never sees half a model, and an interrupted download
// resumes with the files still missing. Names from the listing are checked
// before they become paths.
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
