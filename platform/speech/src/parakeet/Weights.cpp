/*
 * Turns a checkpoint into the pointers and packed matrices that the engine computes with. The
 * hyperparameters are checked first, because the expected shape of each tensor is derived from
 * them; one resolver then looks up the tensors by name and shape. A matrix that gets packed gives
 * up its original values straight afterwards, while tensors such as biases, norms and the
 * embedding stay plain pointers into the checkpoint. The checkpoint's values must therefore
 * outlive the result. A mismatch throws, so a caller gets either a complete set of weights or
 * none.
 */
#include "parakeet/Weights.h"

#include <cmath>
#include <string>
#include <string_view>

namespace tovrin::speech::parakeet {
namespace {

// Added to the variance before the square root, as PyTorch's batch normalisation does by default.
// It also keeps the scale finite for a channel whose variance is zero.
constexpr double kBatchNormEpsilon = 1e-5;

// Formats a shape for error messages: {2, 3} gives "[2, 3]" and an empty shape gives "[]".
std::string describe(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Looks tensors up for resolveWeights. It keeps references to the checkpoint and the pool, so it
// must not outlive either of them.
class Resolver {
 public:
  Resolver(const Checkpoint& checkpoint, ThreadPool& pool) : checkpoint_(checkpoint), pool_(pool) {}

  // Returns a pointer into the checkpoint's own values, not a copy. The caller may read exactly as
  // many floats as the product of the shape's extents, since both the shape and the number of
  // values have been compared by then.
  const float* operator()(const std::string& name, const std::vector<std::int64_t>& shape) const {
    const auto found = checkpoint_.tensors.find(name);
    if (found == checkpoint_.tensors.end()) throw ModelFileError("The model has no tensor \"" + name + "\".");
    const Tensor& tensor = found->second;
    // Starting from 1 makes an empty shape stand for a single value.
    std::int64_t count = 1;
    for (const std::int64_t extent : shape) count *= extent;
    if (tensor.shape != shape || static_cast<std::int64_t>(tensor.values.size()) != count) {
      throw ModelFileError("The model's tensor \"" + name + "\" has shape " + describe(tensor.shape) + ", expected " +
                           describe(shape) + ".");
    }
    return tensor.values.data();
  }

  // The matrix [shape[0], product of the rest] packed, its values released.
  PackedWeights packed(const std::string& name, const std::vector<std::int64_t>& shape) const {
    // The lookup checks the shape before the packing reads through the pointer.
    const float* values = (*this)(name, shape);
    // A convolution with a 1x1 kernel is a plain matrix product, so its trailing extents fold into
    // the inputs: {c, c, 1, 1} packs as c rows of c inputs.
    std::int64_t inputs = 1;
    for (std::size_t i = 1; i < shape.size(); ++i) inputs *= shape[i];
    PackedWeights weights(values, shape[0], inputs, pool_);
    // Must come after the packing, which still reads these values. Nothing may read the pointer
    // once they are released.
    release(values, shape[0] * inputs);
    return weights;
  }

  // The values of a tensor that the engine holds in a form of its own.
  void release(const float* values, std::int64_t count) const {
    // The callback is optional; a checkpoint without one simply keeps its values.
    if (checkpoint_.releaseValues) checkpoint_.releaseValues({values, static_cast<std::size_t>(count)});
  }

  ThreadPool& pool() const { return pool_; }

 private:
  const Checkpoint& checkpoint_;
  ThreadPool& pool_;
};

void check(bool condition, std::string_view what) {
  if (!condition) throw ModelFileError("The model's configuration is not one this engine runs: " + std::string(what) + ".");
}

// Establishes what the shape arithmetic in resolveWeights relies on, such as a head count that
// divides the model size. It has to run before any tensor is looked up.
void checkHyperparameters(const Hyperparameters& h) {
  check(h.sampleRate > 0 && h.windowStride > 0, "sample rate and window stride must be positive");
  // A power of two has a single bit set, so clearing its lowest bit leaves nothing: 512 & 511 is
  // 0, while 400 & 399 is 384.
  check(h.fftSize >= 2 && (h.fftSize & (h.fftSize - 1)) == 0, "the FFT size must be a power of two");
  check(h.windowSize > 0 && h.windowSize <= h.fftSize, "the window must fit in the FFT");
  check(h.melBins > 0, "there must be mel bins");
  check(h.subsamplingFactor >= 2 && (h.subsamplingFactor & (h.subsamplingFactor - 1)) == 0,
        "the subsampling factor must be a power of two");
  check(h.subsamplingChannels > 0 && h.modelDim > 0 && h.feedForwardDim > 0, "sizes must be positive");
  // Zero encoder layers are accepted. The test for positive heads stands before the remainder,
  // which would otherwise divide by zero.
  check(h.layers >= 0 && h.heads > 0 && h.modelDim % h.heads == 0, "the heads must divide the model size");
  check(h.convKernel > 0 && h.convKernel % 2 == 1, "the convolution kernel must have odd length");
  check(h.predictionHidden > 0 && h.predictionLayers > 0 && h.jointHidden > 0, "decoder sizes must be positive");
  check(h.vocabularySize > 0 && !h.durations.empty(), "there must be tokens and durations");
  // Zero is a valid duration.
  for (const int duration : h.durations) check(duration >= 0, "durations must not be negative");
  check(h.maxSymbolsPerStep > 0, "the symbols per step must be positive");
}

LayerNormWeights norm(const Resolver& tensor, const std::string& name, std::int64_t size) {
  return {tensor(name + ".weight", {size}), tensor(name + ".bias", {size})};
}

// Packs the subsampling's output matrix with its columns permuted. With c = 2 channels and f = 3
// frequencies, the weight of channel 1 at frequency 0 moves from column 1 * 3 + 0 = 3 to column 0
// * 2 + 1 = 1. Code that feeds this matrix must lay out its inputs in the same order.
PackedWeights subsamplingOut(const Resolver& tensor, const std::string& name, const Hyperparameters& h) {
  const std::int64_t d = h.modelDim, c = h.subsamplingChannels, f = subsampledFrequencies(h), inputs = c * f;
  const float* w = tensor(name, {d, inputs});
  std::vector<float> reordered(static_cast<std::size_t>(d * inputs));
  for (std::int64_t o = 0; o < d; ++o) {
    for (std::int64_t ch = 0; ch < c; ++ch) {
      for (std::int64_t q = 0; q < f; ++q) reordered[static_cast<std::size_t>(o * inputs + q * c + ch)] = w[o * inputs + ch * f + q];
    }
  }
  // The reordered copy is complete, so the originals can go before the packing starts.
  tensor.release(w, d * inputs);
  return PackedWeights(reordered.data(), d, inputs, tensor.pool());
}

}  // namespace

// Each halving rounds up, so an odd count keeps its last bin: 5 becomes 3. With a factor of 8, 80
// mel bins become 40, 20 and then 10. This count sets the width of the output matrix in
// subsamplingOut.
std::int64_t subsampledFrequencies(const Hyperparameters& h) {
  std::int64_t frequencies = h.melBins;
  for (int factor = h.subsamplingFactor; factor > 1; factor /= 2) frequencies = (frequencies + 1) / 2;
  return frequencies;
}

Weights resolveWeights(const Checkpoint& checkpoint, ThreadPool& pool) {
  const Hyperparameters& h = checkpoint.hyperparameters;
  checkHyperparameters(h);
  const Resolver tensor(checkpoint, pool);
  const std::int64_t d = h.modelDim, ff = h.feedForwardDim, c = h.subsamplingChannels;
  // The blank takes one row beyond the vocabulary, in the embedding as well as in the joint's
  // output.
  const std::int64_t hidden = h.predictionHidden, joint = h.jointHidden, tokens = h.vocabularySize + 1;
  Weights w;
  w.window = tensor("preprocessor.featurizer.window", {h.windowSize});
  w.filterBank = tensor("preprocessor.featurizer.fb", {1, h.melBins, h.fftSize / 2 + 1});

  const std::string pre = "encoder.pre_encode.";
  w.subsampling.firstWeight = tensor(pre + "conv.0.weight", {c, 1, 3, 3});
  w.subsampling.firstBias = tensor(pre + "conv.0.bias", {c});
  // After the first convolution and its activation (indices 0 and 1), each
  // halving is a depthwise, a pointwise convolution and an activation.
  for (int factor = h.subsamplingFactor / 2, index = 2; factor > 1; factor /= 2, index += 3) {
    // A factor of 8 runs this loop twice, with index 2 and then 5, and so reads conv.2 and conv.3,
    // then conv.5 and conv.6.
    const std::string depthwise = pre + "conv." + std::to_string(index);
    const std::string pointwise = pre + "conv." + std::to_string(index + 1);
    w.subsampling.stages.push_back({tensor(depthwise + ".weight", {c, 1, 3, 3}), tensor(depthwise + ".bias", {c}),
                                    tensor.packed(pointwise + ".weight", {c, c, 1, 1}), tensor(pointwise + ".bias", {c})});
  }
  w.subsampling.outWeight = subsamplingOut(tensor, pre + "out.weight", h);
  w.subsampling.outBias = tensor(pre + "out.bias", {d});

  for (int i = 0; i < h.layers; ++i) {
    const std::string layer = "encoder.layers." + std::to_string(i) + ".";
    ConformerLayerWeights l;
    l.feedForward1Norm = norm(tensor, layer + "norm_feed_forward1", d);
    l.feedForward1Up = tensor.packed(layer + "feed_forward1.linear1.weight", {ff, d});
    l.feedForward1Down = tensor.packed(layer + "feed_forward1.linear2.weight", {d, ff});
    l.attentionNorm = norm(tensor, layer + "norm_self_att", d);
    l.query = tensor.packed(layer + "self_attn.linear_q.weight", {d, d});
    l.key = tensor.packed(layer + "self_attn.linear_k.weight", {d, d});
    l.value = tensor.packed(layer + "self_attn.linear_v.weight", {d, d});
    l.out = tensor.packed(layer + "self_attn.linear_out.weight", {d, d});
    l.position = tensor.packed(layer + "self_attn.linear_pos.weight", {d, d});
    l.biasU = tensor(layer + "self_attn.pos_bias_u", {h.heads, d / h.heads});
    l.biasV = tensor(layer + "self_attn.pos_bias_v", {h.heads, d / h.heads});
    l.convNorm = norm(tensor, layer + "norm_conv", d);
    l.pointwise1 = tensor.packed(layer + "conv.pointwise_conv1.weight", {2 * d, d, 1});
    const float* depthwise = tensor(layer + "conv.depthwise_conv.weight", {d, 1, h.convKernel});
    // A batch norm's weight and bias have the same names and shapes as a layer norm's, so the same
    // helper fetches them.
    const LayerNormWeights batchNorm = norm(tensor, layer + "conv.batch_norm", d);
    const float* mean = tensor(layer + "conv.batch_norm.running_mean", {d});
    const float* variance = tensor(layer + "conv.batch_norm.running_var", {d});
    l.depthwise.resize(static_cast<std::size_t>(d * h.convKernel));
    for (std::int64_t j = 0; j < d; ++j) {
      // weight * (x - mean) / sqrt(variance + epsilon) + bias equals x * scale + (bias - mean *
      // scale). With weight 2, variance 4, mean 3 and bias 1, the scale is about 1 and the shift
      // about -2. Doubles keep the rounding to the final cast.
      const double scale = batchNorm.weight[j] / std::sqrt(static_cast<double>(variance[j]) + kBatchNormEpsilon);
      for (int k = 0; k < h.convKernel; ++k) {
        // The source holds one kernel per channel; the target holds all channels of one kernel
        // position side by side, so channel j at position k lands at k * d + j.
        l.depthwise[static_cast<std::size_t>(k * d + j)] = static_cast<float>(depthwise[j * h.convKernel + k] * scale);
      }
      l.batchNormShift.push_back(static_cast<float>(batchNorm.bias[j] - mean[j] * scale));
    }
    l.pointwise2 = tensor.packed(layer + "conv.pointwise_conv2.weight", {d, d, 1});
    l.feedForward2Norm = norm(tensor, layer + "norm_feed_forward2", d);
    l.feedForward2Up = tensor.packed(layer + "feed_forward2.linear1.weight", {ff, d});
    l.feedForward2Down = tensor.packed(layer + "feed_forward2.linear2.weight", {d, ff});
    l.outNorm = norm(tensor, layer + "norm_out", d);
    w.layers.push_back(std::move(l));
  }

  w.embedding = tensor("decoder.prediction.embed.weight", {tokens, hidden});
  for (int i = 0; i < h.predictionLayers; ++i) {
    const std::string lstm = "decoder.prediction.dec_rnn.lstm.";
    const std::string suffix = "_l" + std::to_string(i);
    LstmLayerWeights l;
    l.inputWeight = tensor(lstm + "weight_ih" + suffix, {4 * hidden, hidden});
    l.hiddenWeight = tensor(lstm + "weight_hh" + suffix, {4 * hidden, hidden});
    const float* inputBias = tensor(lstm + "bias_ih" + suffix, {4 * hidden});
    const float* hiddenBias = tensor(lstm + "bias_hh" + suffix, {4 * hidden});
    // PyTorch's LSTM stores two biases per gate that are only ever used as a sum, so one addition
    // here saves one at every step.
    for (std::int64_t j = 0; j < 4 * hidden; ++j) l.bias.push_back(inputBias[j] + hiddenBias[j]);
    w.lstm.push_back(std::move(l));
  }
  w.jointEncoderWeight = tensor.packed("joint.enc.weight", {joint, d});
  w.jointEncoderBias = tensor("joint.enc.bias", {joint});
  w.jointPredictionWeight = tensor.packed("joint.pred.weight", {joint, hidden});
  w.jointPredictionBias = tensor("joint.pred.bias", {joint});
  // Tokens, blank and durations share one output row: 16 tokens and 5 durations give 16 + 1 + 5 =
  // 22 outputs.
  const std::int64_t outputs = tokens + static_cast<std::int64_t>(h.durations.size());
  w.jointOutWeight = tensor.packed("joint.joint_net.2.weight", {outputs, joint});
  w.jointOutBias = tensor("joint.joint_net.2.bias", {outputs});
  // The blank has no piece, so the count is compared with the vocabulary size and not with the row
  // count above.
  check(static_cast<std::int64_t>(checkpoint.vocabulary.size()) == h.vocabularySize,
        "the vocabulary must hold one piece per token");
  return w;
}

}  // namespace tovrin::speech::parakeet
