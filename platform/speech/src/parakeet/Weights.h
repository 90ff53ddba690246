// The engine's view of a checkpoint: every tensor it uses, found by name and
// checked against the shape the hyperparameters give it, so that nothing
// later can read past a tensor. Batch normalisation is folded here into one
// scale and shift per channel.
#pragma once

#include <cstdint>
#include <vector>

#include "parakeet/Checkpoint.h"

namespace tovrin::speech::parakeet {

struct SubsamplingWeights {
  const float* firstWeight;  // [channels, 1, 3, 3]
  const float* firstBias;
  struct Stage {
    const float* depthwiseWeight;  // [channels, 1, 3, 3]
    const float* depthwiseBias;
    const float* pointwiseWeight;  // [channels, channels, 1, 1]
    const float* pointwiseBias;
  };
  std::vector<Stage> stages;  // one per halving after the first
  const float* outWeight;     // [modelDim, channels · frequencies]
  const float* outBias;
};

struct LayerNormWeights {
  const float* weight;
  const float* bias;
};

struct ConformerLayerWeights {
  LayerNormWeights feedForward1Norm;
  const float* feedForward1Up;    // [ff, d]
  const float* feedForward1Down;  // [d, ff]
  LayerNormWeights attentionNorm;
  const float *query, *key, *value, *out, *position;  // [d, d]
  const float* biasU;                                  // [heads, d / heads]
  const float* biasV;
  LayerNormWeights convNorm;
  const float* pointwise1;  // [2d, d]
  std::vector<float> depthwise;  // transposed to [kernel][d]
  std::vector<float> batchNormScale, batchNormShift;
  const float* pointwise2;  // [d, d]
  LayerNormWeights feedForward2Norm;
  const float* feedForward2Up;
  const float* feedForward2Down;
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
  const float* jointEncoderWeight;  // [jointHidden, modelDim]
  const float* jointEncoderBias;
  const float* jointPredictionWeight;  // [jointHidden, predictionHidden]
  const float* jointPredictionBias;
  const float* jointOutWeight;  // [vocabulary + 1 + durations, jointHidden]
  const float* jointOutBias;
};

// Frequencies left after the subsampling's halvings of the mel bins.
std::int64_t subsampledFrequencies(const Hyperparameters& h);

// Throws ModelFileError naming the first tensor that is missing or of
// another shape, or the hyperparameter the engine cannot run with.
Weights resolveWeights(const Checkpoint& checkpoint);

}  // namespace tovrin::speech::parakeet
