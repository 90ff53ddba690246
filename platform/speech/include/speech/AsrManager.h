// The speech-model toolkit's recognition interface: the Parakeet model's
// files and configurations, and the ASR manager that turns audio into text
// with token timings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrin::speech {

// The files of the version-3 model in its shared folder.
namespace parakeet {
inline constexpr const char* kVocabularyFile = "parakeet_vocab.json";
inline constexpr const char* kPreprocessorModel = "Preprocessor.mlmodelc";
inline constexpr const char* kEncoderModel = "Encoder.mlmodelc";
inline constexpr const char* kDecoderModel = "Decoder.mlmodelc";
inline constexpr const char* kJointModel = "JointDecisionv3.mlmodelc";
inline constexpr const char* kAllFiles[] = {kVocabularyFile, kPreprocessorModel, kEncoderModel, kDecoderModel,
                                            kJointModel};
inline constexpr int kVersion = 3;
inline constexpr int kDecoderLayers = 2;
}  // namespace parakeet

// Where a compiled model may run.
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

// A compiled model that a toolkit loaded with a given configuration.
struct CompiledModel {
  std::filesystem::path path;
  ModelConfiguration configuration;
};

// Everything an ASR manager needs to run the model.
struct AsrModels {
  CompiledModel encoder;
  CompiledModel preprocessor;
  CompiledModel decoder;
  CompiledModel joint;
  ModelConfiguration configuration;
  std::map<std::int64_t, std::string> vocabulary;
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
