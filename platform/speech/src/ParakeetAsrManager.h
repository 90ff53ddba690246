// The ASR manager of this computer: runs the Parakeet engine of a loaded
// model on the CPU. An audio file is decoded and converted to 16 kHz mono
// first. Every transcription starts from a fresh decoder state inside the
// engine, which keeps the state of each call apart, so any thread may call
// at any time.
#pragma once

#include <memory>
#include <mutex>

#include "speech/AsrManager.h"

namespace tovrin::speech {

class ParakeetAsrManager : public AsrManager {
 public:
  // Throws EngineUnavailable when `models` carries no engine.
  void load(AsrModels models) override;
  AsrResult transcribe(const std::filesystem::path& audio, DecoderState& state, std::stop_token stop) override;
  AsrResult transcribe(std::span<const float> samples, DecoderState& state, std::stop_token stop) override;

 private:
  std::shared_ptr<const parakeet::Engine> engine();

  std::mutex mutex_;
  std::shared_ptr<const parakeet::Engine> engine_;
};

}  // namespace tovrin::speech
