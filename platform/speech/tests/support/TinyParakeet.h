// Parakeet checkpoints with random weights in the layout of the released
// model, at any size (tests use tiny ones), and the fixed parts of the front
// end that a real checkpoint carries: the symmetric Hann window and the
// Slaney mel filter bank.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "parakeet/Checkpoint.h"

namespace tovrin::speech::testing {

using parakeet::Checkpoint;
using parakeet::Hyperparameters;

// w[n] = 0.5 − 0.5·cos(2πn/(length − 1)).
inline std::vector<float> symmetricHann(int length) {
  std::vector<float> window(static_cast<std::size_t>(length));
  for (int n = 0; n < length; ++n) {
    window[static_cast<std::size_t>(n)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (length - 1)));
  }
  return window;
}

// Triangles evenly spaced on the Slaney mel scale from 0 Hz to half the
// sample rate, each scaled to unit area: [mels][fftSize / 2 + 1].
inline std::vector<float> slaneyMelFilterBank(int sampleRate, int fftSize, int mels) {
  const double linearSlope = 200.0 / 3, logStep = std::log(6.4) / 27.0, breakHz = 1000.0, breakMel = 15.0;
  const auto toMel = [&](double hz) { return hz < breakHz ? hz / linearSlope : breakMel + std::log(hz / breakHz) / logStep; };
  const auto toHz = [&](double mel) { return mel < breakMel ? mel * linearSlope : breakHz * std::exp((mel - breakMel) * logStep); };
  const int bins = fftSize / 2 + 1;
  const double top = toMel(sampleRate / 2.0);
  std::vector<double> centres;
  for (int i = 0; i < mels + 2; ++i) centres.push_back(toHz(top * i / (mels + 1)));
  std::vector<float> bank(static_cast<std::size_t>(mels * bins));
  for (int m = 0; m < mels; ++m) {
    const double lower = centres[m], centre = centres[m + 1], upper = centres[m + 2];
    for (int k = 0; k < bins; ++k) {
      const double f = static_cast<double>(k) * sampleRate / fftSize;
      const double weight = std::max(0.0, std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre)));
      bank[static_cast<std::size_t>(m * bins + k)] = static_cast<float>(weight * 2.0 / (upper - lower));
    }
  }
  return bank;
}

inline Hyperparameters tinyHyperparameters() {
  Hyperparameters h;
  h.melBins = 16;
  h.modelDim = 64;
  h.layers = 2;
  h.heads = 2;
  h.feedForwardDim = 128;
  h.subsamplingChannels = 8;
  h.predictionHidden = 32;
  h.jointHidden = 32;
  h.vocabularySize = 16;
  return h;
}

// Pieces of every kind: special markers, words, punctuation and the two
// bytes of "é".
inline std::vector<parakeet::Piece> tinyVocabulary(int size) {
  using parakeet::PieceType;
  const std::vector<parakeet::Piece> known{
      {"<unk>", PieceType::unknown}, {"<|nospeech|>", PieceType::control}, {"<pad>", PieceType::control},
      {"\xE2\x96\x81the", PieceType::normal}, {"\xE2\x96\x81" "cat", PieceType::normal}, {"s", PieceType::normal},
      {",", PieceType::normal}, {".", PieceType::normal}, {"<0xC3>", PieceType::byte}, {"<0xA9>", PieceType::byte},
      {"\xE2\x96\x81sat", PieceType::normal}, {"?", PieceType::normal}};
  std::vector<parakeet::Piece> pieces;
  for (int i = 0; i < size; ++i) {
    pieces.push_back(i < static_cast<int>(known.size()) ? known[static_cast<std::size_t>(i)]
                                                        : parakeet::Piece{"\xE2\x96\x81w" + std::to_string(i)});
  }
  return pieces;
}

// Every tensor the released model's state dictionary holds, named and
// shaped as there, with random values: linear and convolution weights of
// standard deviation 1/√fan-in, norms near identity, positive variances.
// The blank's output bias is raised by `blankLift`, so that blanks and
// tokens both occur, as in speech; larger models need more. With
// `freeReleased`, values an engine releases are freed, as a model file's
// pages are given back: for a checkpoint that only one engine reads.
inline std::shared_ptr<Checkpoint> makeTinyCheckpoint(const Hyperparameters& h, std::uint64_t seed,
                                                      float blankLift = 1.5f, bool freeReleased = false) {
  auto store = std::make_shared<std::map<std::string, std::vector<float>>>();
  auto checkpoint = std::make_shared<Checkpoint>();
  checkpoint->hyperparameters = h;
  std::mt19937_64 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::map<std::string, std::vector<std::int64_t>> shapes;
  const auto add = [&](const std::string& name, std::vector<std::int64_t> shape, float scale, float offset = 0.0f,
                       bool positive = false) {
    std::int64_t count = 1;
    for (const auto extent : shape) count *= extent;
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& v : values) v = offset + scale * (positive ? std::fabs(normal(random)) : normal(random));
    (*store)[name] = std::move(values);
    shapes[name] = std::move(shape);
  };
  const auto linear = [&](const std::string& name, std::vector<std::int64_t> shape, std::int64_t fanIn) {
    add(name, std::move(shape), 1.0f / std::sqrt(static_cast<float>(fanIn)));
  };
  const auto norm = [&](const std::string& name, std::int64_t size) {
    add(name + ".weight", {size}, 0.1f, 1.0f);
    add(name + ".bias", {size}, 0.1f);
  };
  const std::int64_t d = h.modelDim, ff = h.feedForwardDim, c = h.subsamplingChannels, hidden = h.predictionHidden;
  const std::int64_t joint = h.jointHidden, tokens = h.vocabularySize + 1, size = d / h.heads;

  (*store)["preprocessor.featurizer.window"] = symmetricHann(h.windowSize);
  shapes["preprocessor.featurizer.window"] = {h.windowSize};
  (*store)["preprocessor.featurizer.fb"] = slaneyMelFilterBank(h.sampleRate, h.fftSize, h.melBins);
  shapes["preprocessor.featurizer.fb"] = {1, h.melBins, h.fftSize / 2 + 1};

  std::int64_t frequencies = h.melBins;
  linear("encoder.pre_encode.conv.0.weight", {c, 1, 3, 3}, 9);
  add("encoder.pre_encode.conv.0.bias", {c}, 0.1f);
  frequencies = (frequencies + 1) / 2;
  for (int factor = h.subsamplingFactor / 2, index = 2; factor > 1; factor /= 2, index += 3) {
    const std::string conv = "encoder.pre_encode.conv.";
    linear(conv + std::to_string(index) + ".weight", {c, 1, 3, 3}, 9);
    add(conv + std::to_string(index) + ".bias", {c}, 0.1f);
    linear(conv + std::to_string(index + 1) + ".weight", {c, c, 1, 1}, c);
    add(conv + std::to_string(index + 1) + ".bias", {c}, 0.1f);
    frequencies = (frequencies + 1) / 2;
  }
  linear("encoder.pre_encode.out.weight", {d, c * frequencies}, c * frequencies);
  add("encoder.pre_encode.out.bias", {d}, 0.1f);

  for (int i = 0; i < h.layers; ++i) {
    const std::string layer = "encoder.layers." + std::to_string(i) + ".";
    for (const std::string ffName : {"feed_forward1", "feed_forward2"}) {
      norm(layer + "norm_" + ffName, d);
      linear(layer + ffName + ".linear1.weight", {ff, d}, d);
      linear(layer + ffName + ".linear2.weight", {d, ff}, ff);
    }
    norm(layer + "norm_self_att", d);
    for (const std::string projection : {"linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"}) {
      linear(layer + "self_attn." + projection + ".weight", {d, d}, d);
    }
    add(layer + "self_attn.pos_bias_u", {h.heads, size}, 0.1f);
    add(layer + "self_attn.pos_bias_v", {h.heads, size}, 0.1f);
    norm(layer + "norm_conv", d);
    linear(layer + "conv.pointwise_conv1.weight", {2 * d, d, 1}, d);
    linear(layer + "conv.depthwise_conv.weight", {d, 1, h.convKernel}, h.convKernel);
    norm(layer + "conv.batch_norm", d);
    add(layer + "conv.batch_norm.running_mean", {d}, 0.1f);
    add(layer + "conv.batch_norm.running_var", {d}, 0.5f, 0.5f, true);
    linear(layer + "conv.pointwise_conv2.weight", {d, d, 1}, d);
    norm(layer + "norm_out", d);
  }

  add("decoder.prediction.embed.weight", {tokens, hidden}, 1.0f);
  auto& embedding = (*store)["decoder.prediction.embed.weight"];
  std::fill(embedding.end() - hidden, embedding.end(), 0.0f);  // the blank pads
  for (int l = 0; l < h.predictionLayers; ++l) {
    const std::string lstm = "decoder.prediction.dec_rnn.lstm.", suffix = "_l" + std::to_string(l);
    linear(lstm + "weight_ih" + suffix, {4 * hidden, hidden}, hidden);
    linear(lstm + "weight_hh" + suffix, {4 * hidden, hidden}, hidden);
    add(lstm + "bias_ih" + suffix, {4 * hidden}, 0.1f);
    add(lstm + "bias_hh" + suffix, {4 * hidden}, 0.1f);
  }
  linear("joint.enc.weight", {joint, d}, d);
  add("joint.enc.bias", {joint}, 0.1f);
  linear("joint.pred.weight", {joint, hidden}, hidden);
  add("joint.pred.bias", {joint}, 0.1f);
  const auto outputs = tokens + static_cast<std::int64_t>(h.durations.size());
  // Logits spread wide enough that the choices vary from frame to frame.
  add("joint.joint_net.2.weight", {outputs, joint}, 4.0f / std::sqrt(static_cast<float>(joint)));
  add("joint.joint_net.2.bias", {outputs}, 0.1f);
  (*store)["joint.joint_net.2.bias"][static_cast<std::size_t>(h.vocabularySize)] += blankLift;

  for (const auto& [name, values] : *store) {
    checkpoint->tensors[name] = parakeet::Tensor{shapes[name], values};
  }
  checkpoint->vocabulary = tinyVocabulary(h.vocabularySize);
  if (freeReleased) {
    checkpoint->releaseValues = [values = store.get()](std::span<const float> released) {
      for (auto& [name, tensor] : *values) {
        if (tensor.data() == released.data()) std::vector<float>().swap(tensor);
      }
    };
  }
  checkpoint->storage = store;
  return checkpoint;
}

}  // namespace tovrin::speech::testing
