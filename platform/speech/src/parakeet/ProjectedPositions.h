// Every encoder layer's projection of the relative-position sinusoids
// (linear_pos applied to relativePositions), which depends on the weights
// and the window length but not on the audio. The rows of a window of T
// frames, positions T−1 … −(T−1), are the middle 2T − 1 rows of any longer
// window's, so the rows are computed once for the longest window seen and
// sliced for every shorter one: the same bits as projecting them anew, since
// each row of a product is summed alone.
//
// Memory: layers × (2·frames − 1) × modelDim floats for the longest window;
// with the default cutting (95 s, 1,188 frames) and 24 layers of 1024, 233 MB.
// Long audio is cut into windows of bounded length, so this stays bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "parakeet/Checkpoint.h"
#include "parakeet/Kernels.h"
#include "parakeet/Weights.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

class ProjectedPositions {
 public:
  // The rows of every layer for windows of up to `frames` frames, made with
  // one kernel table; immutable, so a transcription keeps reading the rows it
  // took while another grows the cache.
  class Rows {
   public:
    // Layer `layer`'s rows for positions frames − 1 … −(frames − 1), each
    // modelDim wide; frames is at most the frames these rows were made for.
    const float* layer(std::size_t layer, std::int64_t frames) const;

   private:
    friend class ProjectedPositions;
    const KernelTable* table_;
    std::int64_t frames_, dim_;
    std::vector<std::vector<float>> layers_;
  };

  ProjectedPositions(const Hyperparameters& hyperparameters, const std::vector<ConformerLayerWeights>& layers);

  // Rows for windows of at least `frames` frames, computed with the kernel
  // table in use now. Safe to call from several threads at once; throws
  // tovrin::Cancelled between layers once `stop` is requested, leaving the
  // rows held before.
  std::shared_ptr<const Rows> rowsFor(std::int64_t frames, ThreadPool& pool, const std::stop_token& stop) const;

 private:
  std::int64_t dim_;
  const std::vector<ConformerLayerWeights>& layers_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Rows> rows_;
};

}  // namespace tovrin::speech::parakeet
