/*
 * Reads a model's YAML configuration into Hyperparameters and refuses settings the engine does not
 * support. Config wraps the parsed text in typed lookups that throw FormatError for a bad value.
 * Settings with a single accepted meaning are checked and not stored. The three read functions
 * must run in their order, because the encoder's checks use the mel bins read by the preprocessor
 * step, and the joint's checks use the encoder's model width.
 */
#include "parakeet/ModelConfig.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "parakeet/ConfigYaml.h"
#include "parakeet/FormatError.h"

namespace tovrin::speech::parakeet {
namespace {

// Lookups by dotted path. An absent path gives nullopt, the fallback or an exception, depending on
// the method; a value that is present but malformed throws even where a fallback exists.
class Config {
 public:
  explicit Config(std::string_view text) : yaml_(text) {}

  std::optional<std::string> text(std::string_view path) const { return yaml_.scalar(path); }

  std::optional<std::vector<std::string>> list(std::string_view path) const { return yaml_.sequence(path); }

  // A positive integer no larger than `limit`.
  int count(std::string_view path, std::optional<int> fallback, int limit = 1 << 20) const {
    const auto value = text(path);
    // A fallback is returned as given, without the range check below.
    if (!value) return required(path, fallback);
    const int number = integer(path, *value);
    if (number < 1 || number > limit) unsupported(path, *value);
    return number;
  }

  double real(std::string_view path, double fallback) const {
    const auto value = text(path);
    if (!value) return fallback;
    double number = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    // from_chars stops at the first character it cannot use, so "0.02s" would pass as 0.02 without
    // the test of end. It also accepts "inf" and "nan", which isfinite turns away.
    if (error != std::errc() || end != value->data() + value->size() || !std::isfinite(number)) {
      unsupported(path, *value);
    }
    return number;
  }

  // Only these four spellings count; "yes" or "1" throws.
  bool flag(std::string_view path, bool fallback) const {
    const auto value = text(path);
    if (!value) return fallback;
    if (*value == "true" || *value == "True") return true;
    if (*value == "false" || *value == "False") return false;
    unsupported(path, *value);
  }

  // The value, when present, must be one of `allowed`; absent is the
  // toolkit's default, which the caller passes as allowed.
  void expect(std::string_view path, std::initializer_list<std::string_view> allowed, bool absentAllowed) const {
    const auto value = text(path);
    if (!value) {
      if (!absentAllowed) throw FormatError("the configuration lacks \"" + std::string(path) + "\"");
      return;
    }
    for (const std::string_view candidate : allowed) {
      if (*value == candidate) return;
    }
    unsupported(path, *value);
  }

  // An absent flag takes the fallback, so when the fallback differs from wanted the configuration
  // has to set the flag explicitly. The message reports the opposite of wanted, which is the value
  // in force.
  void expectFlag(std::string_view path, bool wanted, bool fallback) const {
    if (flag(path, fallback) != wanted) unsupported(path, wanted ? "false" : "true");
  }

  // A class path such as "nemo.collections.asr.modules.ConformerEncoder":
  // only its last name matters.
  void expectClass(std::string_view path, std::string_view name) const {
    const auto value = text(path);
    // The dot in front of the name makes it match as a whole: "a.ConformerEncoder" passes for
    // ConformerEncoder and "a.MyConformerEncoder" does not. An absent path is accepted.
    if (value && !(*value == name || value->ends_with("." + std::string(name)))) unsupported(path, *value);
  }

  // The whole text must be one integer that fits an int, so "4.0" and "8 " are both refused.
  static int integer(std::string_view path, const std::string& value) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size()) unsupported(path, value);
    return number;
  }

  // Being noreturn, it lets callers such as flag end on this call without returning a value.
  [[noreturn]] static void unsupported(std::string_view path, std::string_view value) {
    throw FormatError("the configuration's \"" + std::string(path) + "\" is \"" + std::string(value) +
                      "\", which this engine does not support");
  }

 private:
  static int required(std::string_view path, std::optional<int> fallback) {
    if (!fallback) throw FormatError("the configuration lacks \"" + std::string(path) + "\"");
    return *fallback;
  }

  ConfigYaml yaml_;
};

// Seconds of the configuration as a whole number of samples.
int samples(const Config& config, std::string_view path, double fallback, int sampleRate) {
  const double seconds = config.real(path, fallback);
  const double count = seconds * sampleRate;
  // The product may miss a whole number by a rounding error, hence the tolerance. At 16000 samples
  // a second, 0.025 gives 400, while 0.01001 gives 160.16 and is refused.
  if (!(count >= 1 && count <= 1 << 20) || std::abs(count - std::round(count)) > 1e-6) {
    Config::unsupported(path, std::to_string(seconds));
  }
  return static_cast<int>(std::lround(count));
}

// The list may stand under model_defaults, under decoding or in both places; one is enough, but
// two must agree. They are compared as text, entry by entry.
std::vector<int> durations(const Config& config) {
  auto values = config.list("model_defaults.tdt_durations");
  const auto decoding = config.list("decoding.durations");
  if (values && decoding && *values != *decoding) {
    throw FormatError("the configuration gives two different lists of durations");
  }
  if (!values) values = decoding;
  if (!values || values->empty()) throw FormatError("the configuration lacks the model's durations");
  std::vector<int> result;
  for (const std::string& value : *values) {
    const int duration = Config::integer("model_defaults.tdt_durations", value);
    // Zero is a valid duration: the token then leaves the decoder on the same frame.
    if (duration < 0 || duration > 1000) Config::unsupported("model_defaults.tdt_durations", value);
    result.push_back(duration);
  }
  return result;
}

void readPreprocessor(const Config& config, Hyperparameters& hp) {
  config.expectClass("preprocessor._target_", "AudioToMelSpectrogramPreprocessor");
  // The top-level rate wins, then the preprocessor's, then the default in hp. The inner call runs
  // first, so a bad preprocessor rate throws even when the top-level one is present.
  hp.sampleRate = config.count("sample_rate", config.count("preprocessor.sample_rate", hp.sampleRate));
  if (hp.sampleRate != 16000) Config::unsupported("sample_rate", std::to_string(hp.sampleRate));
  // Without these keys the window is 320 samples and the stride 160 at 16000 samples a second.
  hp.windowSize = samples(config, "preprocessor.window_size", 0.02, hp.sampleRate);
  hp.windowStride = samples(config, "preprocessor.window_stride", 0.01, hp.sampleRate);
  hp.fftSize = config.count("preprocessor.n_fft", std::nullopt, 1 << 16);
  // MelFrontEnd centres the window inside fftSize points; a longer window would give a negative
  // offset there.
  if (hp.fftSize < hp.windowSize) Config::unsupported("preprocessor.n_fft", std::to_string(hp.fftSize));
  hp.melBins = config.count("preprocessor.features", 64, 4096);
  config.expect("preprocessor.window", {"hann"}, true);
  config.expect("preprocessor.normalize", {"per_feature"}, true);
  config.expectFlag("preprocessor.log", true, true);
  config.expect("preprocessor.frame_splicing", {"1"}, true);
  // Unlike its neighbours this key must be present, so a configuration that leaves it out is
  // refused.
  config.expect("preprocessor.pad_to", {"0"}, false);
  config.expect("preprocessor.log_zero_guard_type", {"add"}, true);
  config.expect("preprocessor.mag_power", {"2", "2.0"}, true);
  config.expect("preprocessor.lowfreq", {"0", "0.0"}, true);
  // When given, the upper edge of the filters must be half the sample rate, 8000 for 16000.
  if (const auto high = config.text("preprocessor.highfreq"); high && config.real("preprocessor.highfreq", 0) * 2 != hp.sampleRate) {
    Config::unsupported("preprocessor.highfreq", *high);
  }
  config.expect("preprocessor.mel_norm", {"slaney"}, true);
  config.expectFlag("preprocessor.exact_pad", false, false);
  config.expect("preprocessor.stft_conv", {"false", "False"}, true);
  hp.preemphasis = config.real("preprocessor.preemph", hp.preemphasis);
  hp.logGuard = config.real("preprocessor.log_zero_guard_value", hp.logGuard);
  // The front end takes the logarithm of a sum that can be 0 plus this guard, so the guard has to
  // be positive.
  if (!(hp.logGuard > 0)) Config::unsupported("preprocessor.log_zero_guard_value", std::to_string(hp.logGuard));
}

void readEncoder(const Config& config, Hyperparameters& hp) {
  config.expectClass("encoder._target_", "ConformerEncoder");
  // With hp.melBins as the fallback an absent key agrees by itself. A mismatch therefore means the
  // key is present, and the text read for the message exists.
  if (config.count("encoder.feat_in", hp.melBins, 4096) != hp.melBins) {
    Config::unsupported("encoder.feat_in", *config.text("encoder.feat_in"));
  }
  hp.layers = config.count("encoder.n_layers", std::nullopt, 1000);
  hp.modelDim = config.count("encoder.d_model", std::nullopt, 1 << 16);
  config.expect("encoder.feat_out", {"-1"}, true);
  config.expect("encoder.subsampling", {"dw_striding"}, false);
  hp.subsamplingFactor = config.count("encoder.subsampling_factor", std::nullopt);
  if (hp.subsamplingFactor != 8) Config::unsupported("encoder.subsampling_factor", std::to_string(hp.subsamplingFactor));
  // "-1" means as many channels as the model width. It is handled before count, which refuses
  // numbers below 1.
  const auto channels = config.text("encoder.subsampling_conv_channels");
  hp.subsamplingChannels = channels && *channels == "-1" ? hp.modelDim
                                                         : config.count("encoder.subsampling_conv_channels", std::nullopt, 1 << 16);
  config.expectFlag("encoder.causal_downsampling", false, false);
  // The configuration gives a multiple of the model width: 1024 with a factor of 4 makes 4096.
  hp.feedForwardDim = hp.modelDim * config.count("encoder.ff_expansion_factor", 4, 64);
  hp.heads = config.count("encoder.n_heads", 4, 1024);
  // The heads share the model width evenly: 1024 over 8 heads is 128 each, while 1024 over 6 is
  // refused.
  if (hp.modelDim % hp.heads != 0) Config::unsupported("encoder.n_heads", std::to_string(hp.heads));
  config.expect("encoder.self_attention_model", {"rel_pos"}, true);
  if (const auto context = config.list("encoder.att_context_size");
      context && *context != std::vector<std::string>{"-1", "-1"}) {
    Config::unsupported("encoder.att_context_size", "[" + (*context)[0] + ", ...]");
  }
  config.expect("encoder.att_context_style", {"regular"}, true);
  // The fallback is true, so an absent key is refused here; the same holds for use_bias below.
  config.expectFlag("encoder.xscaling", false, true);
  config.expectFlag("encoder.untie_biases", true, true);
  config.expectFlag("encoder.use_bias", false, true);
  hp.convKernel = config.count("encoder.conv_kernel_size", 31, 1023);
  // An odd kernel has a middle: one of 31 reaches 15 frames to either side.
  if (hp.convKernel % 2 == 0) Config::unsupported("encoder.conv_kernel_size", std::to_string(hp.convKernel));
  config.expect("encoder.conv_norm_type", {"batch_norm"}, true);
  if (const auto context = config.list("encoder.conv_context_size");
      context && *context != std::vector<std::string>(2, std::to_string(hp.convKernel / 2))) {
    Config::unsupported("encoder.conv_context_size", "[" + (*context)[0] + ", ...]");
  }
  // With no allowed values, the key has to be absent: any text found for it is refused.
  config.expect("encoder.reduction", {}, true);
}

void readDecoder(const Config& config, Hyperparameters& hp) {
  config.expectClass("decoder._target_", "RNNTDecoder");
  hp.vocabularySize = config.count("decoder.vocab_size", std::nullopt);
  config.expectFlag("decoder.blank_as_pad", true, true);
  config.expect("decoder.normalization_mode", {}, true);
  hp.predictionHidden = config.count("decoder.prednet.pred_hidden", std::nullopt, 1 << 16);
  hp.predictionLayers = config.count("decoder.prednet.pred_rnn_layers", std::nullopt, 64);

  config.expectClass("joint._target_", "RNNTJoint");
  hp.durations = durations(config);
  if (config.count("joint.num_classes", hp.vocabularySize) != hp.vocabularySize) {
    Config::unsupported("joint.num_classes", *config.text("joint.num_classes"));
  }
  // The joint's extra outputs have to match the durations one for one, so a list of five needs the
  // number 5 here.
  if (const auto extra = config.text("joint.num_extra_outputs");
      extra && Config::integer("joint.num_extra_outputs", *extra) != static_cast<int>(hp.durations.size())) {
    Config::unsupported("joint.num_extra_outputs", *extra);
  }
  hp.jointHidden = config.count("joint.jointnet.joint_hidden", std::nullopt, 1 << 16);
  config.expect("joint.jointnet.activation", {"relu"}, false);
  // The joint's input widths, when given, must equal those of the networks that feed it: the
  // encoder here and the prediction network below.
  if (config.count("joint.jointnet.encoder_hidden", hp.modelDim, 1 << 16) != hp.modelDim) {
    Config::unsupported("joint.jointnet.encoder_hidden", *config.text("joint.jointnet.encoder_hidden"));
  }
  if (config.count("joint.jointnet.pred_hidden", hp.predictionHidden, 1 << 16) != hp.predictionHidden) {
    Config::unsupported("joint.jointnet.pred_hidden", *config.text("joint.jointnet.pred_hidden"));
  }
  config.expect("decoding.model_type", {"tdt"}, true);
  config.expect("decoding.strategy", {"greedy", "greedy_batch"}, true);
  // From 1 to 1000 when given; otherwise the default in hp stays.
  hp.maxSymbolsPerStep = config.count("decoding.greedy.max_symbols", hp.maxSymbolsPerStep, 1000);
}

}  // namespace

Hyperparameters readModelConfig(std::string_view yaml) {
  const Config config(yaml);
  // Starts from the struct's own defaults, some of which the readers pass as fallbacks, such as
  // the sample rate and the pre-emphasis.
  Hyperparameters hp;
  readPreprocessor(config, hp);
  readEncoder(config, hp);
  readDecoder(config, hp);
  return hp;
}

}  // namespace tovrin::speech::parakeet
