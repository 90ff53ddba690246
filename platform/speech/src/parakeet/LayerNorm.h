// Layer normalisation of the encoder's rows, alone and fused with the
// residual addition that precedes every norm inside a conformer layer.
#pragma once

#include <cstdint>

#include "parakeet/Weights.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

// out[r] = (x[r] − mean) / √(variance + 1e-5) · w.weight + w.bias for each
// of `rows` rows of `dim` floats, the statistics in double precision. out
// may be x.
void layerNorm(const float* x, std::int64_t rows, std::int64_t dim, const LayerNormWeights& w, float* out,
               ThreadPool& pool);

// The end of one module of a layer and the start of the next, in one pass
// over each row while it is in the cache: x[r] += scale·delta[r]; then, when
// given, x[r] = layerNorm(x[r], *inPlace) (a layer's final norm); then, when
// given, normed[r] = layerNorm(x[r], *next) (the input of the next module).
// Every row gets the same bits as those steps taken one whole pass at a
// time.
void addAndNormalize(float* x, const float* delta, float scale, std::int64_t rows, std::int64_t dim,
                     const LayerNormWeights* inPlace, const LayerNormWeights* next, float* normed, ThreadPool& pool);

}  // namespace tovrin::speech::parakeet
