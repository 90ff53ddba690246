// The conformer encoder: layers of half a feed-forward module, relative-
// position self-attention, a convolution module and another half feed-
// forward module, each added to the residual stream after its layer norm,
// and a final layer norm per layer.
#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "parakeet/Checkpoint.h"
#include "parakeet/ProjectedPositions.h"
#include "parakeet/Weights.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

class Encoder {
 public:
  Encoder(const Hyperparameters& hyperparameters, const std::vector<ConformerLayerWeights>& layers);

  // x [frames][modelDim], the subsampling's output, becomes the encoder's.
  // Throws tovrin::Cancelled between layers once `stop` is requested.
  void apply(std::vector<float>& x, std::int64_t frames, ThreadPool& pool, const std::stop_token& stop) const;

  // Projects the relative positions for windows of up to `frames` frames
  // ahead of the first one. A transcription knows its longest window before
  // it starts; its first window is often shorter (no left context), and
  // projecting for that length first would do it twice. Throws
  // tovrin::Cancelled between layers once `stop` is requested.
  void prepare(std::int64_t frames, ThreadPool& pool, const std::stop_token& stop) const;

 private:
  struct Scratch;
  // Each module reads its input's norm from the scratch's `normed` rows and
  // leaves its output in `mixed`, for the caller to add to the residual.
  void feedForward(const ConformerLayerWeights& l, bool second, Scratch& s, ThreadPool& pool) const;
  void attention(const ConformerLayerWeights& l, const float* positions, Scratch& s, ThreadPool& pool) const;
  void convolution(const ConformerLayerWeights& l, Scratch& s, ThreadPool& pool) const;

  Hyperparameters h_;
  const std::vector<ConformerLayerWeights>& layers_;
  ProjectedPositions positions_;
};

}  // namespace tovrin::speech::parakeet
