// The convolutional subsampling in front of the encoder: the features, seen
// as an image of time by frequency, pass a 3×3 convolution of stride 2 into
// many channels, then per further halving a depthwise 3×3 convolution of
// stride 2 and a pointwise one, each stage followed by ReLU; the channels ×
// frequencies left at each time step are projected to the model's width.
#pragma once

#include <cstdint>
#include <vector>

#include "parakeet/Checkpoint.h"
#include "parakeet/Weights.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

// Encoder frames made of `melFrames` feature frames: ⌈melFrames / factor⌉
// by successive halvings rounded up.
std::int64_t encoderFrames(const Hyperparameters& hyperparameters, std::int64_t melFrames);

class Subsampling {
 public:
  Subsampling(const Hyperparameters& hyperparameters, const SubsamplingWeights& weights);

  // features [frames][melBins] → [encoderFrames][modelDim]. Runs in blocks of
  // output frames so that its memory does not grow with the input.
  std::vector<float> apply(const float* features, std::int64_t frames, ThreadPool& pool) const;

 private:
  class Buffer;
  struct Plane;
  struct Buffers;
  void encodeBlock(const float* features, std::int64_t frames, std::int64_t first, std::int64_t last, float* out,
                   Buffers& buffers, ThreadPool& pool) const;

  Hyperparameters h_;
  const SubsamplingWeights& w_;
  // Each 3×3 kernel transposed to [9][channels], so the innermost loop runs
  // over channels.
  std::vector<float> firstKernel_;
  std::vector<std::vector<float>> depthwiseKernels_;
};

}  // namespace tovrin::speech::parakeet
