#include "parakeet/ProjectedPositions.h"

#include "foundation/Cancellation.h"
#include "parakeet/Attention.h"
#include "parakeet/Linear.h"

namespace tovrin::speech::parakeet {

const float* ProjectedPositions::Rows::layer(std::size_t layer, std::int64_t frames) const {
  // Position frames − 1 is row frames_ − frames of the longer window.
  return layers_[layer].data() + (frames_ - frames) * dim_;
}

ProjectedPositions::ProjectedPositions(const Hyperparameters& hyperparameters,
                                       const std::vector<ConformerLayerWeights>& layers)
    : dim_(hyperparameters.modelDim), layers_(layers) {}

std::shared_ptr<const ProjectedPositions::Rows> ProjectedPositions::rowsFor(std::int64_t frames, ThreadPool& pool,
                                                                            const std::stop_token& stop) const {
  const KernelTable& table = kernels();
  std::lock_guard lock(mutex_);
  if (rows_ != nullptr && rows_->table_ == &table && rows_->frames_ >= frames) return rows_;
  // Let the shorter rows go first (transcriptions reading them keep their
  // own reference), so that the two are not held at once.
  rows_.reset();
  auto rows = std::make_shared<Rows>();
  rows->table_ = &table;
  rows->frames_ = frames;
  rows->dim_ = dim_;
  const std::int64_t count = std::max<std::int64_t>(0, 2 * frames - 1);
  const std::vector<float> sinusoids = relativePositions(frames, dim_);
  for (const ConformerLayerWeights& layer : layers_) {
    checkCancelled(stop);
    std::vector<float>& projected = rows->layers_.emplace_back(static_cast<std::size_t>(count * dim_));
    matmul(sinusoids.data(), count, dim_, layer.position, nullptr, projected.data(), dim_, pool);
  }
  rows_ = std::move(rows);
  return rows_;
}

}  // namespace tovrin::speech::parakeet
