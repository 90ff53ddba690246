/*
 * Holds the current engine and runs transcriptions on it. The mutex guards only the pointer, not
 * the work, so transcriptions can overlap.
 */
#include "ParakeetAsrManager.h"

#include "parakeet/Engine.h"
#include "speech/AudioFileReader.h"
#include "speech/SpeechToolkit.h"

namespace tovrin::speech {

void ParakeetAsrManager::load(AsrModels models) {
  if (!models.model.engine) throw EngineUnavailable();
  std::lock_guard lock(mutex_);
  engine_ = std::move(models.model.engine);
}

std::shared_ptr<const parakeet::Engine> ParakeetAsrManager::engine() {
  std::lock_guard lock(mutex_);
  if (!engine_) throw EngineUnavailable();
  // Returns a copy of the pointer, so a transcription keeps its engine alive even if load replaces
  // it meanwhile.
  return engine_;
}

AsrResult ParakeetAsrManager::transcribe(const std::filesystem::path& audio, DecoderState& state,
                                         std::stop_token stop) {
  const std::vector<float> samples = AudioFileReader::readAll(audio, stop);
  // The span overload only borrows the samples, which live here until it returns.
  return transcribe(samples, state, std::move(stop));
}

AsrResult ParakeetAsrManager::transcribe(std::span<const float> samples, DecoderState&, std::stop_token stop) {
  return engine()->transcribe(samples, std::move(stop));
}

}  // namespace tovrin::speech
