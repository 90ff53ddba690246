// The speech-model toolkit's recognition interface: the Parakeet model's
// files and configurations, and the ASR manager that turns audio into text
// with token timings.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrin::speech {

// The version-3 model as its authors publish it: one file of about 2.5 GB
// (627 million float32 weights) in the public repository
// nvidia/parakeet-tdt-0.6b-v3, read as it is from the shared folder.
namespace parakeet {
class Engine;

inline constexpr const char* kRepository = "nvidia/parakeet-tdt-0.6b-v3";
inline constexpr const char* kModelFile = "parakeet-tdt-0.6b-v3.nemo";
inline constexpr const char* kAllFiles[] = {kModelFile};
inline constexpr int kVersion = 3;
inline constexpr int kDecoderLayers = 2;
}  // namespace parakeet

// Where a model may run.
enum class ComputeUnits { cpuOnly, cpuAndGpu, cpuAndNeuralEngine, all };

struct ModelConfiguration {
  ComputeUnits computeUnits = ComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGpu = false;

  // The toolkit's default: CPU and neural engine, low-precision accumulation
  // allowed on the GPU.
  static ModelConfiguration defaults();
};

struct AsrConfiguration {
  int sampleRate = 16000;

  static AsrConfiguration defaults();
};

// A model file that a toolkit read and checked, with the configuration it
// was loaded with. `engine` runs it; toolkits that run nothing leave it
// empty.
struct LoadedModel {
  std::filesystem::path path;
  ModelConfiguration configuration;
  std::shared_ptr<const parakeet::Engine> engine;
};

// Everything an ASR manager needs to run the model.
struct AsrModels {
  LoadedModel model;
  ModelConfiguration configuration;
  int version = parakeet::kVersion;
};

// One recognised token. A token that begins a new word starts with one space.
struct TokenTiming {
  std::string token;
  double start = 0;  // seconds
  double end = 0;
};

struct AsrResult {
  std::string text;
  double duration = 0;  // seconds of audio
  std::optional<std::vector<TokenTiming>> tokenTimings;
};

// The decoder's recurrent state. Each transcription starts from a fresh one,
// so no context leaks from one file into the next.
class DecoderState {
 public:
  // Throws std::invalid_argument for fewer than one layer.
  explicit DecoderState(int layers);
  int layers() const { return layers_; }

 private:
  int layers_;
};

// Runs the loaded model. Implementations serialise their own calls; any
// thread may call them.
class AsrManager {
 public:
  virtual ~AsrManager() = default;

  virtual void load(AsrModels models) = 0;

  // Reads and converts the audio file itself. Throws AudioError for audio it
  // cannot read, tovrin::Cancelled when `stop` is requested.
  virtual AsrResult transcribe(const std::filesystem::path& audio, DecoderState& state, std::stop_token stop) = 0;

  // 16 kHz mono samples.
  virtual AsrResult transcribe(std::span<const float> samples, DecoderState& state, std::stop_token stop) = 0;
};

}  // namespace tovrin::speech
