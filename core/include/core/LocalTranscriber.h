// Turns audio into timed transcript segments on this computer, with the
// family's shared speech model (Parakeet, through the speech toolkit) or the
// system recogniser.
//
// A serialized service object: its state (the loaded model, the load in
// progress) is guarded by its own mutex, its operations are blocking calls
// that are safe from any thread, and it never holds that mutex while it
// waits for the toolkit, the recogniser or a progress callback. The model is
// loaded once, on first use, and kept; concurrent callers share that one
// load, and a failed load leaves nothing behind, so the next call tries
// again. It never downloads the model except through installModels.
//
// Every operation that takes a stop token checks it between its steps and
// throws tovrin::Cancelled. Failures: TranscriptionError, or the error of
// the toolkit, the file system or the audio reader, unchanged.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/EngineChoice.h"
#include "core/LiveAudioWindow.h"
#include "core/TranscriptSegment.h"
#include "speech/SpeechToolkit.h"

namespace tovrin::core {

struct LocalTranscriberOptions {
  // The speech toolkit; the computer's own (SpeechToolkit::system()) when null.
  std::shared_ptr<speech::SpeechToolkit> toolkit;
  // The language the system recogniser listens for.
  std::string recognizerLocale = "pt-BR";
  // How long one 25-second piece may take the system recogniser.
  std::chrono::milliseconds recognitionTimeout{60000};
};

class LocalTranscriber {
 public:
  // Receives a status line ("Loading local Parakeet model…"); the
  // transcriber waits for it to return.
  using Progress = std::function<void(const std::string&)>;

  LocalTranscriber();
  explicit LocalTranscriber(LocalTranscriberOptions options);
  LocalTranscriber(const LocalTranscriber&) = delete;
  LocalTranscriber& operator=(const LocalTranscriber&) = delete;

  // The computer's shared model folder, and whether every model file is in it.
  static std::filesystem::path modelDirectory();
  static bool isModelInstalled();

  // Downloads the model files when they are missing and loads them, under
  // the lock file ".tovrin-parakeet-v3.install.lock" in the folder that holds
  // the model folder, so that of several applications one downloads and the
  // others wait. `onWaiting` is called once if the lock is busy.
  void installModels(const std::function<void()>& onWaiting, std::stop_token stop);

  // Loads the model unless it is loaded; both are the same. A missing model
  // throws TranscriptionError(modelMissing).
  void prepare();
  void ensureLoaded();

  // The segments of the file `url`, in time order, each a new segment with
  // `track` and times shifted by `offset` seconds. `progress` may be empty;
  // the system recogniser never calls it. Audio in which nothing is
  // recognised gives an empty list.
  std::vector<TranscriptSegment> transcribe(const std::filesystem::path& url, EngineChoice engine,
                                            const std::string& track, double offset, const Progress& progress,
                                            std::stop_token stop);

  // The text of 16 kHz mono samples, trimmed at both ends.
  std::string transcribeSamples(std::span<const float> samples, std::stop_token stop);

  // The text of one live window: converted to 16 kHz mono; empty without
  // running the model when the converted window is empty or silent (a mean
  // square of at most 0.000001, an RMS level of 0.001).
  std::string transcribeLive(const LiveAudioChunk& chunk, std::stop_token stop);

 private:
  std::shared_ptr<speech::AsrManager> loadModels();
  std::shared_ptr<speech::AsrManager> loadedManager();
  std::vector<TranscriptSegment> appleTranscribe(const std::filesystem::path& url, const std::string& track,
                                                 double offset, std::stop_token stop);

  LocalTranscriberOptions options_;
  std::mutex mutex_;
  std::shared_ptr<speech::AsrManager> manager_;  // present once loaded, never dropped
  std::shared_future<void> preparation_;         // valid while a load runs
};

}  // namespace tovrin::core
