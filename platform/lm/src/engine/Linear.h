// A linear layer without bias, y = x·Wᵀ for W of [out, in], stored either in
// MLX's affine quantization (kept packed, in place in the weight file) or as
// dense floats. The same object serves as an embedding table (row lookup)
// and as a tied output head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "engine/Kernels.h"
#include "engine/Ops.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::engine {

class Linear;
class LinearPanels;
class TokenInput;

// The products that follow a single token's product, whose weights the
// threads that finish early read into their caches while the calling
// thread does the work in between (see ThreadPool::parallelFor). Up to
// four (three ranges each, for codes, scales and biases); a prompt's
// products ignore them: they keep every thread busy.
class NextProducts {
 public:
  NextProducts() = default;
  NextProducts(std::initializer_list<const Linear*> linears);

  std::span<const ThreadPool::Range> ranges() const { return {ranges_, count_}; }

 private:
  ThreadPool::Range ranges_[ThreadPool::kMaxNext];
  std::size_t count_ = 0;
};

// One product of a group that shares its input.
struct LinearOutput {
  const Linear* linear;
  float* y;
};

// y = x·Wᵀ for every output, all of the same input width, as one parallel
// loop over all their rows: one hand-over between loops in decoding, and
// threads that stay busy to the end of a prompt's products.
void applyShared(const float* x, std::int64_t tokens, std::initializer_list<LinearOutput> outputs,
                 ThreadPool& pool, const NextProducts& next = {});

// out = down·gated for a single token's x, with gated[r] =
// f(gate[r]·x)·(up[r]·x), gate and up of one shape and f the activation: a
// gated MLP in two parallel loops. In the first, each thread applies f to
// the rows it has just computed and forms them as down's input.
void applyGatedMlp(const float* x, const Linear& gate, const Linear& up, const Linear& down,
                   const Activation& activation, float* gated, float* out, ThreadPool& pool,
                   const NextProducts& next = {});

// An MLX affine-quantized matrix [rows, cols]: codes of rows·cols·bits/8
// bytes and rows·cols/groupSize scales and biases.
struct QuantizedMatrix {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  int bits = 4;
  int groupSize = 64;
  const std::byte* codes = nullptr;
  const std::byte* scales = nullptr;
  const std::byte* biases = nullptr;
  ScaleFormat scaleFormat = ScaleFormat::BF16;

  QuantizedRow row(std::int64_t r) const;
};

class Linear {
 public:
  Linear() = default;
  // `owner` keeps the bytes behind the matrix alive (if they are not the
  // model's mapped files).
  static Linear quantized(const QuantizedMatrix& matrix, std::shared_ptr<const void> owner = nullptr);
  static Linear dense(std::shared_ptr<const std::vector<float>> weights, std::int64_t rows, std::int64_t cols);

  std::int64_t outFeatures() const { return rows_; }
  std::int64_t inFeatures() const { return cols_; }

  // y[t] = W·x[t] for t < tokens; x is [tokens][in], y is [tokens][out].
  void apply(const float* x, std::int64_t tokens, float* y, ThreadPool& pool,
             const NextProducts& next = {}) const;

  // Row r of W (an embedding lookup).
  void row(std::int64_t r, float* out) const;

  // Bytes of weight data one full product reads.
  std::size_t weightBytes() const;

 private:
  friend class LinearPanels;
  friend class TokenInput;
  friend void applyShared(const float*, std::int64_t, std::initializer_list<LinearOutput>, ThreadPool&,
                          const NextProducts&);
  friend void applyGatedMlp(const float*, const Linear&, const Linear&, const Linear&, const Activation&, float*,
                            float*, ThreadPool&, const NextProducts&);
  friend class NextProducts;

  // y[i] = W[r + i]·x for i < count ≤ kDotRows, for one token's input.
  void rowProducts(std::int64_t r, int count, const TokenInput& input, std::vector<float>& scratch, float* y) const;
  // The products of applyShared for one token's formed input.
  static void applyToToken(const TokenInput& input, std::initializer_list<LinearOutput> outputs, ThreadPool& pool,
                           const NextProducts& next);
  // applyShared for more than one token.
  static void applyToPrompt(const float* x, std::int64_t tokens, std::initializer_list<LinearOutput> outputs,
                            ThreadPool& pool);
  // Writes rows [r0, r0 + kTileCols) × cols [k0, k0 + kc) as kc rows of
  // kTileCols floats; rows past the end are zero. `scratch` holds kc floats.
  void packTile(std::int64_t r0, std::int64_t k0, std::int64_t kc, float* tile, float* scratch) const;
  // Asks for the quantized bytes packTile(r0, k0, kc) reads to be brought
  // into the caches; nothing for dense weights or rows past the end.
  void prefetchTile(std::int64_t r0, std::int64_t k0, std::int64_t kc) const;

  std::int64_t rows_ = 0;
  std::int64_t cols_ = 0;
  QuantizedMatrix matrix_;
  std::shared_ptr<const std::vector<float>> dense_;
  std::shared_ptr<const void> owner_;
};

}  // namespace tovrin::lm::engine
