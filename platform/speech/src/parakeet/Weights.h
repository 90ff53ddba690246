// The engine's view of a checkpoint: every tensor it uses, found by name and
// checked against the shape the hyperparameters give it, so that nothing
// later can read past a tensor. Batch normalisation is folded here into one
// scale and shift per channel, and the weights of every matrix product are
// packed into the panels the GEMM reads; the checkpoint is then told to
// release their row-major values, so that the weights are held once.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/PackedWeights.h"
#include "parakeet/Checkpoint.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

using foundation::PackedWeights;

struct SubsamplingWeights {
  const float* firstWeight;  // [channels, 1, 3, 3]
  const float* firstBias;
  struct Stage {
    const float* depthwiseWeight;  // [channels, 1, 3, 3]
    const float* depthwiseBias;
    PackedWeights pointwiseWeight;  // [channels, channels]
    const float* pointwiseBias;
  };
  std::vector<Stage> stages;  // one per halving after the first
  // [modelDim, channels · frequencies], with its inputs reordered from
  // channel-major to frequency-major, the order in which the subsampling's
  // planes hold them.
  PackedWeights outWeight;
  const float* outBias;
};

struct LayerNormWeights {
  const float* weight;
  const float* bias;
};

struct ConformerLayerWeights {
  LayerNormWeights feedForward1Norm;
  PackedWeights feedForward1Up;    // [ff, d]
  PackedWeights feedForward1Down;  // [d, ff]
  LayerNormWeights attentionNorm;
  PackedWeights query, key, value, out, position;  // [d, d]
  const float* biasU;                              // [heads, d / heads]
  const float* biasV;
  LayerNormWeights convNorm;
  PackedWeights pointwise1;  // [2d, d]
  // The depthwise convolution with the batch normalisation after it folded
  // in: its weights, transposed to [kernel][d], times the normalisation's
  // scale, and the normalisation's shift as a bias.
  std::vector<float> depthwise;
  std::vector<float> batchNormShift;
  PackedWeights pointwise2;  // [d, d]
  LayerNormWeights feedForward2Norm;
  PackedWeights feedForward2Up;
  PackedWeights feedForward2Down;
  LayerNormWeights outNorm;
};

struct LstmLayerWeights {
  const float* inputWeight;   // [4h, h], gate blocks i, f, g, o
  const float* hiddenWeight;  // [4h, h]
  std::vector<float> bias;    // both biases added, [4h]
};

struct Weights {
  const float* window;      // [windowSize]
  const float* filterBank;  // [melBins, fftSize / 2 + 1]
  SubsamplingWeights subsampling;
  std::vector<ConformerLayerWeights> layers;
  const float* embedding;  // [vocabulary + 1, predictionHidden]; the blank's row is the start input
  std::vector<LstmLayerWeights> lstm;
  PackedWeights jointEncoderWeight;  // [jointHidden, modelDim]
  const float* jointEncoderBias;
  PackedWeights jointPredictionWeight;  // [jointHidden, predictionHidden]
  const float* jointPredictionBias;
  PackedWeights jointOutWeight;  // [vocabulary + 1 + durations, jointHidden]
  const float* jointOutBias;
};

// Frequencies left after the subsampling's halvings of the mel bins.
std::int64_t subsampledFrequencies(const Hyperparameters& h);

// Throws ModelFileError naming the first tensor that is missing or of
// another shape, or the hyperparameter the engine cannot run with. Packs on
// `pool`.
Weights resolveWeights(const Checkpoint& checkpoint, ThreadPool& pool);

}  // namespace tovrin::speech::parakeet
