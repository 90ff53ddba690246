/*
 * Runs the conformer layers over a window's frames, updating the residual stream x in place.
 * apply() allocates one Scratch per call and hands it through the modules: each reads s.normed and
 * leaves its result in s.mixed, and addAndNormalize then adds that to x and writes the norm the
 * next module needs. The modules therefore depend on their order, and the norm passed in each step
 * must be that of the module that follows. The weights and projected positions are shared between
 * calls, the scratch is not.
 */
#include "parakeet/Encoder.h"

#include <algorithm>

#include "foundation/Cancellation.h"
#include "foundation/ThreadPool.h"
#include "parakeet/Attention.h"
#include "parakeet/Kernels.h"
#include "parakeet/LayerNorm.h"
#include "parakeet/Linear.h"

namespace tovrin::speech::parakeet {
namespace {

// Runs body(begin, end) over the elements of a [rows][width] buffer in
// parallel, a row's worth at a time.
template <typename Body>
void forRows(std::int64_t rows, ThreadPool& pool, Body body) {
  // The body may run on several threads at once, so it must write only to the rows from begin to
  // end; it may read others.
  pool.parallelFor(static_cast<std::size_t>(rows), 16, [&](std::size_t begin, std::size_t end) {
    body(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end));
  });
}

}  // namespace

// Filled by position in apply(), so the order of the fields matters. The buffers are reused:
// `hidden` serves the feed-forward and the convolution's doubled channels, and the convolution
// borrows `query` and `key`, which attention has finished with by then.
struct Encoder::Scratch {
  std::int64_t frames;
  std::vector<float> normed, query, key, value, mixed, hidden;
  AttentionScratch attention;
};

// The hyperparameters are copied, but layers_ is a reference: the vector of weights must outlive
// the encoder.
Encoder::Encoder(const Hyperparameters& hyperparameters, const std::vector<ConformerLayerWeights>& layers)
    : h_(hyperparameters), layers_(layers), positions_(hyperparameters, layers) {}

void Encoder::prepare(std::int64_t frames, ThreadPool& pool, const std::stop_token& stop) const {
  positions_.rowsFor(frames, pool, stop);
}

void Encoder::apply(std::vector<float>& x, std::int64_t frames, ThreadPool& pool, const std::stop_token& stop) const {
  const std::int64_t d = h_.modelDim;
  const auto size = static_cast<std::size_t>(frames * d);
  Scratch s{frames, std::vector<float>(size), std::vector<float>(size), std::vector<float>(size),
            std::vector<float>(size), std::vector<float>(size),
            std::vector<float>(static_cast<std::size_t>(frames * std::max<std::int64_t>(h_.feedForwardDim, 2 * d))), {}};
  // Held until the last layer is done, because attention() receives only a raw pointer obtained
  // from these rows.
  const std::shared_ptr<const ProjectedPositions::Rows> positions = positions_.rowsFor(frames, pool, stop);
  // Each module leaves its output in s.mixed and the norm of the next
  // module's input in s.normed: the residual addition and the norms after it
  // are one pass over the rows.
  if (!layers_.empty()) layerNorm(x.data(), frames, d, layers_.front().feedForward1Norm, s.normed.data(), pool);
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const ConformerLayerWeights& layer = layers_[i];
    // Cancelling here leaves x with some layers applied, so its contents are no longer of use to
    // the caller.
    checkCancelled(stop);
    feedForward(layer, false, s, pool);
    addAndNormalize(x.data(), s.mixed.data(), 0.5f, frames, d, nullptr, &layer.attentionNorm, s.normed.data(), pool);
    attention(layer, positions->layer(i, frames), s, pool);
    addAndNormalize(x.data(), s.mixed.data(), 1.0f, frames, d, nullptr, &layer.convNorm, s.normed.data(), pool);
    convolution(layer, s, pool);
    addAndNormalize(x.data(), s.mixed.data(), 1.0f, frames, d, nullptr, &layer.feedForward2Norm, s.normed.data(), pool);
    feedForward(layer, true, s, pool);
    // The last layer has no successor, so no further norm is computed and x holds the final
    // output.
    const LayerNormWeights* next = i + 1 < layers_.size() ? &layers_[i + 1].feedForward1Norm : nullptr;
    addAndNormalize(x.data(), s.mixed.data(), 0.5f, frames, d, &layer.outNorm, next, s.normed.data(), pool);
  }
}

void Encoder::feedForward(const ConformerLayerWeights& l, bool second, Scratch& s, ThreadPool& pool) const {
  const std::int64_t d = h_.modelDim, ff = h_.feedForwardDim, t = s.frames;
  matmul(s.normed.data(), t, d, second ? l.feedForward2Up : l.feedForward1Up, nullptr, s.hidden.data(), ff, pool);
  forRows(t, pool, [&](std::int64_t begin, std::int64_t end) {
    // The rows are contiguous, so one call covers the range: with ff = 4096, rows 16 to 32 start
    // at value 65536 and span 65536 values.
    kernels().swish(s.hidden.data() + begin * ff, (end - begin) * ff);
  });
  matmul(s.hidden.data(), t, ff, second ? l.feedForward2Down : l.feedForward1Down, nullptr, s.mixed.data(), d, pool);
}

void Encoder::attention(const ConformerLayerWeights& l, const float* positions, Scratch& s, ThreadPool& pool) const {
  const std::int64_t d = h_.modelDim, t = s.frames;
  const Product queryKeyValue[] = {{&l.query, nullptr, s.query.data(), d},
                                   {&l.key, nullptr, s.key.data(), d},
                                   {&l.value, nullptr, s.value.data(), d}};
  // The three products read the same input and are made in one call.
  matmul(s.normed.data(), t, d, queryKeyValue, pool);
  // The result overwrites s.normed, whose norm is no longer needed once query, key and value
  // exist. The output projection then reads it from there.
  relativeAttention({s.query.data(), s.key.data(), s.value.data(), positions, l.biasU, l.biasV, t, d, h_.heads},
                    s.normed.data(), s.attention, pool);
  matmul(s.normed.data(), t, d, l.out, nullptr, s.mixed.data(), d, pool);
}

void Encoder::convolution(const ConformerLayerWeights& l, Scratch& s, ThreadPool& pool) const {
  // A kernel of 9 gives a pad of 4: output frame r draws on frames r - 4 to r + 4, so the number
  // of frames stays t.
  const std::int64_t d = h_.modelDim, t = s.frames, kernel = h_.convKernel, pad = (kernel - 1) / 2;
  matmul(s.normed.data(), t, d, l.pointwise1, nullptr, s.hidden.data(), 2 * d, pool);
  // Gated linear unit: the first half of the channels times the sigmoid of
  // the second.
  forRows(t, pool, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      const float* in = s.hidden.data() + r * 2 * d;
      kernels().gate(in, in + d, s.query.data() + r * d, d);
    }
  });
  // Depthwise convolution over time with zero padding on both sides, with
  // the batch normalisation folded in, then Swish.
  forRows(t, pool, [&](std::int64_t begin, std::int64_t end) {
    const KernelTable& k = kernels();
    // Local to the range, so that threads do not share the lists.
    std::vector<const float*> inputs(static_cast<std::size_t>(kernel)), weights(inputs.size());
    for (std::int64_t r = begin; r < end; ++r) {
      int taps = 0;
      for (std::int64_t tap = 0; tap < kernel; ++tap) {
        const std::int64_t source = r + tap - pad;
        // Leaving a tap out equals reading zeros. At r = 0 with a kernel of 9, taps 0 to 3 are
        // skipped and taps 4 to 8 read frames 0 to 4; each keeps the weights of its own tap
        // number.
        if (source < 0 || source >= t) continue;
        inputs[static_cast<std::size_t>(taps)] = s.query.data() + source * d;
        weights[static_cast<std::size_t>(taps++)] = l.depthwise.data() + tap * d;
      }
      // Written to another buffer than the input, because neighbouring rows still need the
      // unfiltered values of this frame.
      float* y = s.key.data() + r * d;
      k.sumTaps(inputs.data(), weights.data(), taps, false, l.batchNormShift.data(), y, d, false);
      k.swish(y, d);
    }
  });
  matmul(s.key.data(), t, d, l.pointwise2, nullptr, s.mixed.data(), d, pool);
}

}  // namespace tovrin::speech::parakeet
