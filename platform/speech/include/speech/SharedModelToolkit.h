// The speech-model toolkit of this computer.
//
// Model folder: $XDG_DATA_HOME/tovrin-speech/models/parakeet-tdt-0.6b-v3
// (default ~/.local/share/...), one place for every application of the
// family; the folder that holds it also holds the installation's lock file.
//
// Download: the repository's file list, then the model file unless it is
// there, checked against its listed size and SHA-256. It is assembled under
// ".partial" and moved to its final name only when complete and verified,
// so the presence check never sees half a model. Names from the listing are
// checked before they become paths.
//
// Loading: the model file is read and checked (parakeet::readNemoFile) and
// run by the CPU engine. Transcribers that load the same file while another
// one holds it share its engine.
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
  LoadedModel loadModel(const std::filesystem::path& file, const ModelConfiguration& configuration) override;
  std::shared_ptr<AsrManager> makeAsrManager(const AsrConfiguration& configuration) override;

 private:
  ModelDownloadSource source_;
};

}  // namespace tovrin::speech
