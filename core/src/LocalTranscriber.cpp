/*
 * Turns audio files, sample buffers and live windows into text with a speech model that is loaded
 * on first use and then kept for later calls. The paths that use this model meet in ensureLoaded,
 * where one thread loads and the others wait for its outcome; loadedManager then hands out the
 * result. mutex_ guards manager_ and preparation_ and is not held while a model loads or a
 * transcription runs. Cancellation is checked around the load, which itself takes no stop token.
 */
#include "core/LocalTranscriber.h"

#include "ResultSegments.h"
#include "core/TranscriptionError.h"
#include "foundation/Cancellation.h"
#include "foundation/Unicode.h"
#include "speech/AudioConverter.h"

namespace tovrin::core {
namespace fs = std::filesystem;
namespace {

using Kind = TranscriptionError::Kind;

// At or below this mean square (an RMS level of 0.001) a live window counts
// as silent.
constexpr float kSilentMeanSquare = 0.000001f;

// Fields other than the compute units keep the values of a default-constructed configuration, not
// those of ModelConfiguration::defaults().
speech::ModelConfiguration onlyComputeUnits(speech::ComputeUnits units) {
  speech::ModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}

}  // namespace

LocalTranscriber::LocalTranscriber() : LocalTranscriber(LocalTranscriberOptions{}) {}

LocalTranscriber::LocalTranscriber(LocalTranscriberOptions options) : options_(std::move(options)) {
  // A null toolkit stands for the system one. loadModels and installModels dereference the pointer
  // without a check and rely on this line.
  if (!options_.toolkit) options_.toolkit = speech::SpeechToolkit::system();
}

fs::path LocalTranscriber::modelDirectory() { return speech::SpeechToolkit::system()->modelDirectory(); }

// Asks the system toolkit, as modelDirectory does; a toolkit passed in the options is not
// consulted.
bool LocalTranscriber::isModelInstalled() {
  const auto toolkit = speech::SpeechToolkit::system();
  return toolkit->modelsExist(toolkit->modelDirectory());
}

void LocalTranscriber::prepare() { ensureLoaded(); }

// The first thread to find neither a manager nor a pending load publishes a future under the lock
// and loads outside it. Threads that arrive meanwhile copy that future and block in get(), which
// returns or rethrows the loader's exception. A failure is not remembered, so a later call tries
// again.
void LocalTranscriber::ensureLoaded() {
  std::promise<void> load;
  std::shared_future<void> outcome;
  bool loadsHere = false;
  {
    std::lock_guard lock(mutex_);
    if (manager_) return;
    if (preparation_.valid()) {
      outcome = preparation_;
    } else {
      outcome = load.get_future().share();
      preparation_ = outcome;
      loadsHere = true;
    }
  }
  if (loadsHere) {
    try {
      auto manager = loadModels();
      {
        std::lock_guard lock(mutex_);
        // Both members change under one lock, so no caller can see neither of them set and start a
        // second load. The promise is fulfilled afterwards, so a woken waiter finds manager_ in
        // place.
        manager_ = std::move(manager);
        preparation_ = {};
      }
      load.set_value();
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        // Cleared before the exception is delivered, so a waiter that retries begins a new load
        // instead of joining the failed one.
        preparation_ = {};
      }
      load.set_exception(std::current_exception());
    }
  }
  outcome.get();
}

std::shared_ptr<speech::AsrManager> LocalTranscriber::loadModels() {
  speech::SpeechToolkit& toolkit = *options_.toolkit;
  const fs::path folder = toolkit.modelDirectory();
  if (!toolkit.modelsExist(folder)) throw TranscriptionError(Kind::modelMissing);
  const speech::ModelConfiguration defaults = speech::ModelConfiguration::defaults();
  try {
    // The model file holds the vocabulary and every part of the model, so
    // one file is loaded, with the compute units of the default.
    auto model = toolkit.loadModel(folder / speech::parakeet::kModelFile, onlyComputeUnits(defaults.computeUnits));
    auto manager = toolkit.makeAsrManager(speech::AsrConfiguration::defaults());
    manager->load(speech::AsrModels{std::move(model), defaults, speech::parakeet::kVersion});
    return manager;
  } catch (const speech::EngineUnavailable&) {
    // A model file that nothing here can run is, to the user, a model not
    // set up.
    throw TranscriptionError(Kind::modelMissing);
  }
}

// Returns a shared owner, so the lock covers only the copy and the manager stays alive while the
// caller transcribes.
std::shared_ptr<speech::AsrManager> LocalTranscriber::loadedManager() {
  std::lock_guard lock(mutex_);
  if (!manager_) throw TranscriptionError(Kind::modelMissing);
  return manager_;
}

std::vector<TranscriptSegment> LocalTranscriber::transcribe(const fs::path& url, EngineChoice engine,
                                                            const std::string& track, double offset,
                                                            const Progress& progress, std::stop_token stop) {
  checkCancelled(stop);
  if (engine == EngineChoice::apple) return appleTranscribe(url, track, offset, stop);
  bool loaded = false;
  {
    std::lock_guard lock(mutex_);
    // This snapshot only decides whether to announce a load; ensureLoaded makes its own check.
    loaded = manager_ != nullptr;
  }
  if (!loaded && progress) progress("Loading local Parakeet model…");
  ensureLoaded();
  checkCancelled(stop);
  if (progress) progress("Transcribing on this computer…");
  const auto manager = loadedManager();
  speech::DecoderState state(speech::parakeet::kDecoderLayers);
  const speech::AsrResult result = manager->transcribe(url, state, stop);
  checkCancelled(stop);
  return segmentsFromResult(result, track, offset);
}

std::string LocalTranscriber::transcribeSamples(std::span<const float> samples, std::stop_token stop) {
  ensureLoaded();
  checkCancelled(stop);
  const auto manager = loadedManager();
  speech::DecoderState state(speech::parakeet::kDecoderLayers);
  const speech::AsrResult result = manager->transcribe(samples, state, stop);
  checkCancelled(stop);
  return foundation::trimWhitespaceAndNewlines(result.text);
}

std::string LocalTranscriber::transcribeLive(const LiveAudioChunk& chunk, std::stop_token stop) {
  checkCancelled(stop);
  const std::vector<float> samples = speech::AudioConverter().convert(chunk.samples, chunk.sampleRate);
  // Besides saving work, this keeps the mean below from dividing by zero.
  if (samples.empty()) return {};
  float sum = 0;
  for (const float sample : samples) sum += sample * sample;
  // Samples all at 0.01 have a mean square of 0.0001 and go on to the model; samples all at 0.0001
  // give 0.00000001 and return empty text without loading it. The negated comparison also treats a
  // not-a-number mean as silent.
  if (!(sum / static_cast<float>(samples.size()) > kSilentMeanSquare)) return {};
  return transcribeSamples(samples, stop);
}

}  // namespace tovrin::core
