#include "engine/DeltaRule.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "engine/Kernels.h"
#include "foundation/ActivationPanels.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::engine {
namespace {

using foundation::kTileCols;
using foundation::panelsFor;

// One value head's view of the inputs.
struct HeadInputs {
  const float* queries;  // row t at t·stride
  const float* keys;
  const float* values;
  std::int64_t stride;
  const float* beta;  // token t's at t·betaStride
  const float* logDecay;
  std::int64_t betaStride;
};

HeadInputs headInputs(const DeltaRuleShape& shape, const DeltaRuleInputs& in, std::int64_t h) {
  const std::int64_t keyHead = h / (shape.valueHeads / shape.keyHeads);
  return {in.queries + keyHead * shape.keyDim, in.keys + keyHead * shape.keyDim, in.values + h * shape.valueDim,
          in.stride, in.beta + h, in.logDecay + h, shape.valueHeads};
}

// A thread's buffers for the chunks of one head, sized once.
struct ChunkScratch {
  std::vector<float> state;        // the head's state as panels of 16 value rows: [panel][keyDim][16]
  std::vector<float> keyPanels;    // the chunk's keys as panels of 16 tokens: [panel][keyDim][16]
  std::vector<float> keyProducts;  // [t][s] k_t·k_s, then the system's weights below the diagonal
  std::vector<float> mix;          // [t][s] q_t·k_s, then weighted by the decay between s and t
  std::vector<float> writes;       // [t][value] S·k_t, then δ_t
  std::vector<float> outputs;      // [t][value] S·q_t, then y_t
  std::vector<float> writePanels;  // the writes as panels of 16 values: [panel][t][16]
  std::vector<float> decayedKeys;  // [key][t] e^{Γ_last−Γ_t}·k_t, transposed
  std::vector<float> cumulative;   // Γ_t
  std::vector<float> sum;          // one row of the substitution

  void size(const DeltaRuleShape& shape) {
    const std::int64_t dk = shape.keyDim, valuePanels = panelsFor(shape.valueDim);
    const std::int64_t chunkWidth = panelsFor(kDeltaChunk) * kTileCols, valueWidth = valuePanels * kTileCols;
    state.resize(static_cast<std::size_t>(valuePanels * dk * kTileCols));
    keyPanels.resize(static_cast<std::size_t>(panelsFor(kDeltaChunk) * dk * kTileCols));
    keyProducts.resize(static_cast<std::size_t>(kDeltaChunk * chunkWidth));
    mix.resize(keyProducts.size());
    writes.resize(static_cast<std::size_t>(kDeltaChunk * valueWidth));
    outputs.resize(writes.size());
    writePanels.resize(static_cast<std::size_t>(valuePanels * kDeltaChunk * kTileCols));
    decayedKeys.resize(static_cast<std::size_t>(dk * kDeltaChunk));
    cumulative.resize(kDeltaChunk);
    sum.resize(static_cast<std::size_t>(valueWidth));
  }
};

// Runs the chunk of `count` tokens from `first` for one head whose state
// lies in scratch.state.
void runChunk(const DeltaRuleShape& shape, const HeadInputs& in, std::int64_t first, std::int64_t count,
              std::int64_t h, float* out, ChunkScratch& s) {
  const KernelTable& table = kernels();
  const foundation::FloatKernels& floats = *table.floats;
  const int tileRows = floats.tileRows;
  const std::int64_t dk = shape.keyDim, dv = shape.valueDim;
  const std::int64_t valuePanels = panelsFor(dv), valueStride = valuePanels * kTileCols;
  const std::int64_t chunkStride = panelsFor(kDeltaChunk) * kTileCols;
  const float* queries = in.queries + first * in.stride;
  const float* keys = in.keys + first * in.stride;

  float* gamma = s.cumulative.data();
  for (std::int64_t t = 0; t < count; ++t) {
    gamma[t] = (t > 0 ? gamma[t - 1] : 0.0f) + in.logDecay[(first + t) * in.betaStride];
  }

  // The products with the chunk's keys and with the entering state, a
  // tile's rows of tokens at a time; of k_t·k_s and q_t·k_s only s ≤ t
  // matter, so only the panels up to the block's last token.
  foundation::packRowsAsColumns(keys, count, in.stride, 0, dk, s.keyPanels.data());
  for (std::int64_t r = 0; r < count; r += tileRows) {
    const int rows = static_cast<int>(std::min<std::int64_t>(tileRows, count - r));
    const std::int64_t seen = panelsFor(r + rows);
    for (const auto& [x, products, stateProducts] :
         {std::tuple{keys, s.keyProducts.data(), s.writes.data()}, std::tuple{queries, s.mix.data(), s.outputs.data()}}) {
      foundation::multiplyPanels(floats, x + r * in.stride, in.stride, rows, s.keyPanels.data(), seen, dk * kTileCols,
                                 dk, products + r * chunkStride, chunkStride);
      foundation::multiplyPanels(floats, x + r * in.stride, in.stride, rows, s.state.data(), valuePanels,
                                 dk * kTileCols, dk, stateProducts + r * valueStride, valueStride);
    }
  }

  // Token by token: the decay weights, and the writes by forward
  // substitution (the system is unit lower triangular).
  for (std::int64_t t = 0; t < count; ++t) {
    const float beta = in.beta[(first + t) * in.betaStride];
    const float entering = std::exp(gamma[t]);
    float* system = s.keyProducts.data() + t * chunkStride;
    float* mix = s.mix.data() + t * chunkStride;
    for (std::int64_t u = 0; u <= t; ++u) {
      const float decay = std::exp(gamma[t] - gamma[u]);
      system[u] *= beta * decay;
      mix[u] *= decay;
    }
    std::fill(mix + t + 1, mix + chunkStride, 0.0f);

    float* write = s.writes.data() + t * valueStride;
    const float* v = in.values + (first + t) * in.stride;
    if (t > 0) table.weightedRows(s.writes.data(), valueStride, system, t, dv, s.sum.data());
    for (std::int64_t i = 0; i < dv; ++i) {
      write[i] = beta * (v[i] - entering * write[i]) - (t > 0 ? s.sum[static_cast<std::size_t>(i)] : 0.0f);
    }
    float* y = s.outputs.data() + t * valueStride;
    for (std::int64_t i = 0; i < dv; ++i) y[i] *= entering;
  }

  // y_t += Σ_{u≤t} mix_tu·δ_u, then the state: decayed over the chunk, plus
  // every write against its key decayed from its token to the chunk's end.
  foundation::packColumns(s.writes.data(), count, valueStride, 0, dv, s.writePanels.data());
  for (std::int64_t r = 0; r < count; r += tileRows) {
    const int rows = static_cast<int>(std::min<std::int64_t>(tileRows, count - r));
    for (std::int64_t p = 0; p < valuePanels; ++p) {
      floats.gemmTile(s.mix.data() + r * chunkStride, chunkStride, s.writePanels.data() + p * count * kTileCols,
                      r + rows, s.outputs.data() + r * valueStride + p * kTileCols, valueStride, rows, true);
    }
  }
  for (std::int64_t t = 0; t < count; ++t) {
    std::copy_n(s.outputs.data() + t * valueStride, dv, out + (first + t) * shape.valueWidth() + h * dv);
  }

  const float last = gamma[count - 1];
  const float chunkDecay = std::exp(last);
  for (float& value : s.state) value *= chunkDecay;
  for (std::int64_t t = 0; t < count; ++t) {
    const float decay = std::exp(last - gamma[t]);
    const float* k = keys + t * in.stride;
    for (std::int64_t j = 0; j < dk; ++j) s.decayedKeys[static_cast<std::size_t>(j * count + t)] = decay * k[j];
  }
  for (std::int64_t j = 0; j < dk; j += tileRows) {
    const int rows = static_cast<int>(std::min<std::int64_t>(tileRows, dk - j));
    for (std::int64_t p = 0; p < valuePanels; ++p) {
      floats.gemmTile(s.decayedKeys.data() + j * count, count, s.writePanels.data() + p * count * kTileCols, count,
                      s.state.data() + (p * dk + j) * kTileCols, kTileCols, rows, true);
    }
  }
}

}  // namespace

void deltaRule(const DeltaRuleShape& shape, const DeltaRuleInputs& in, std::int64_t tokens, float* state, float* out,
               ThreadPool& pool) {
  if (tokens == 1) {
    deltaRuleByToken(shape, in, tokens, state, out, pool);
  } else {
    deltaRuleInChunks(shape, in, tokens, state, out, pool);
  }
}

void deltaRuleByToken(const DeltaRuleShape& shape, const DeltaRuleInputs& in, std::int64_t tokens, float* state,
                      float* out, ThreadPool& pool) {
  const KernelTable& kernel = kernels();
  const std::int64_t dk = shape.keyDim, dv = shape.valueDim;
  pool.parallelFor(static_cast<std::size_t>(shape.valueHeads), 1, [&](std::size_t begin, std::size_t end) {
    for (auto h = static_cast<std::int64_t>(begin); h < static_cast<std::int64_t>(end); ++h) {
      const HeadInputs head = headInputs(shape, in, h);
      float* s = state + h * dv * dk;
      for (std::int64_t t = 0; t < tokens; ++t) {
        const float* q = head.queries + t * head.stride;
        const float* k = head.keys + t * head.stride;
        const float* v = head.values + t * head.stride;
        const float beta = head.beta[t * head.betaStride];
        const float decay = std::exp(head.logDecay[t * head.betaStride]);
        float* y = out + t * shape.valueWidth() + h * dv;
        for (std::int64_t i = 0; i < dv; ++i) {
          float* row = s + i * dk;
          const float predicted = decay * kernel.dot(row, k, dk);
          const float delta = beta * (v[i] - predicted);
          for (std::int64_t j = 0; j < dk; ++j) row[j] = decay * row[j] + delta * k[j];
          y[i] = kernel.dot(row, q, dk);
        }
      }
    }
  });
}

void deltaRuleInChunks(const DeltaRuleShape& shape, const DeltaRuleInputs& in, std::int64_t tokens, float* state,
                       float* out, ThreadPool& pool) {
  const std::int64_t dk = shape.keyDim, dv = shape.valueDim;
  pool.parallelFor(static_cast<std::size_t>(shape.valueHeads), 1, [&](std::size_t begin, std::size_t end) {
    thread_local ChunkScratch scratch;
    scratch.size(shape);
    for (auto h = static_cast<std::int64_t>(begin); h < static_cast<std::int64_t>(end); ++h) {
      const HeadInputs head = headInputs(shape, in, h);
      float* s = state + h * dv * dk;
      foundation::packRowsAsColumns(s, dv, dk, 0, dk, scratch.state.data());
      for (std::int64_t first = 0; first < tokens; first += kDeltaChunk) {
        runChunk(shape, head, first, std::min(kDeltaChunk, tokens - first), h, out, scratch);
      }
      for (std::int64_t i = 0; i < dv; ++i) {
        const float* panel = scratch.state.data() + i / kTileCols * dk * kTileCols + i % kTileCols;
        for (std::int64_t j = 0; j < dk; ++j) s[i * dk + j] = panel[j * kTileCols];
      }
    }
  });
}

}  // namespace tovrin::lm::engine
