/*
 * Loads and runs a decoder whose layers mix tokens either by full attention or by a recurrent
 * delta net, chosen per layer. Construction validates the configuration, fetches the weights with
 * their expected shapes and charges their bytes to the ledger. The model itself stays constant
 * afterwards: what a sequence accumulates lives in a separate state, which each forward call reads
 * and advances. Within a call the hidden rows pass through every layer as a residual stream, with
 * normalised copies feeding the mixer and then the MLP.
 */
#include "engine/Qwen35Model.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/Attention.h"
#include "engine/Blocks.h"
#include "engine/GatedDeltaNet.h"
#include "engine/KVCache.h"
#include "engine/MemoryLedger.h"
#include "engine/Ops.h"
#include "engine/Weights.h"
#include "foundation/ThreadPool.h"
#include "lm/Runtime.h"

namespace tovrin::lm::engine {
namespace {

const std::string kPrefix = "language_model.model.";

// Sizes read from the configuration. The attention heads and the delta net's heads are separate
// sets with their own widths.
struct Dimensions {
  std::int64_t hidden = 0;
  std::int64_t layers = 0;
  std::int64_t heads = 0;
  std::int64_t kvHeads = 0;
  std::int64_t headDim = 0;
  std::int64_t keyHeads = 0;
  std::int64_t keyDim = 0;
  std::int64_t valueHeads = 0;
  std::int64_t valueDim = 0;
  std::int64_t convKernel = 0;
  // Stays kAnyExtent when the configuration gives no MLP width; loadLayer then accepts the width
  // of the weights.
  std::int64_t intermediate = kAnyExtent;
  float eps = 1e-6f;
  std::vector<bool> fullAttention;

  DeltaNetShape deltaNet() const { return {{keyHeads, keyDim, valueHeads, valueDim}, hidden, convKernel, eps}; }
};

// The weights of one gated attention layer. The norms have headDim entries and are shared by all
// heads of the layer.
struct FullAttention {
  Linear query;  // per head: Dh query values, then Dh gate values
  Linear key;
  Linear value;
  Linear output;
  std::vector<float> queryNorm;
  std::vector<float> keyNorm;
};

// Only one of attention and delta is loaded, the one that full selects; the other stays
// default-constructed and must not be used.
struct Layer {
  bool full = false;
  std::vector<float> inputNorm;
  std::vector<float> postNorm;
  FullAttention attention;
  GatedDeltaNet delta;
  GatedMlp mlp;
};

// What one sequence carries between forward calls. All three vectors have one entry per layer, so
// that a layer's index addresses each of them; the entries a layer has no use for are null or
// empty.
class Qwen35State final : public ModelState {
 public:
  std::vector<std::unique_ptr<KVCache>> caches;  // per layer; null for delta-net layers
  std::vector<FloatBuffer> convStates;         // per layer: [K−1][convWidth]
  std::vector<FloatBuffer> recurrentStates;    // per layer: [Hv][Dv][Dk]
};

class Qwen35Model final : public LanguageModel {
 public:
  Qwen35Model(const Json& config, TensorStore store, MemoryLedger& ledger, ThreadPool& pool);
  // Gives back exactly the amount the constructor charged, so heldBytes_ must not change in
  // between.
  ~Qwen35Model() override { ledger_.removeActive(heldBytes_); }

  std::int64_t vocabSize() const override { return head_.outFeatures(); }
  std::unique_ptr<ModelState> newState(std::int64_t capacity) const override;
  void forward(std::span<const std::int32_t> tokens, ModelState& state, float* logits) const override;
  std::size_t weightBytesPerToken() const override;
  std::size_t outputHeadBytes() const override { return head_.weightBytes(); }

 private:
  void readDimensions(const Json& text);
  void loadLayer(const Weights& weights, std::int64_t index);
  void attentionBlock(const Layer& layer, KVCache& cache, const float* x, std::int64_t tokens,
                      std::int64_t position, const float* angles, float* out) const;
  // The products that begin layer `index`, or the output head after the last.
  NextProducts firstProducts(std::size_t index) const;

  TensorStore store_;
  // The ledger and the pool are held by reference and must outlive the model, whose destructor
  // still uses the ledger.
  MemoryLedger& ledger_;
  ThreadPool& pool_;
  Dimensions dims_;
  RotaryEmbedding rope_;
  Linear embedding_;
  Linear head_;
  std::vector<float> finalNorm_;
  std::vector<Layer> layers_;
  std::int64_t heldBytes_ = 0;
};

// Fills dims_ and rope_ from the text configuration, and throws on values the layers could not run
// with. It must run before any weights are loaded, as their expected shapes come from here.
void Qwen35Model::readDimensions(const Json& text) {
  const ConfigReader reader(text);
  Dimensions& d = dims_;
  d.hidden = reader.count("hidden_size", 4096);
  d.layers = reader.count("num_hidden_layers", 32, 1, 4096);
  d.heads = reader.count("num_attention_heads", 32, 1, 4096);
  d.kvHeads = reader.count("num_key_value_heads", 8, 1, 4096);
  // The default depends on hidden and heads being read already: 4096 / 32 gives 128 features per
  // head.
  d.headDim = reader.count("head_dim", d.hidden / d.heads, 2, 65536);
  d.eps = static_cast<float>(reader.number("rms_norm_eps", 1e-6));
  d.keyHeads = reader.count("linear_num_key_heads", 16, 1, 4096);
  d.valueHeads = reader.count("linear_num_value_heads", 64, 1, 4096);
  d.keyDim = reader.count("linear_key_head_dim", 192, 1, 65536);
  d.valueDim = reader.count("linear_value_head_dim", 128, 1, 65536);
  d.convKernel = reader.count("linear_conv_kernel_dim", 4, 1, 64);
  d.intermediate = reader.count("intermediate_size", kAnyExtent);
  // Each key-value head serves a whole number of query heads, for example 32 / 8 = 4.
  if (d.heads % d.kvHeads != 0) ConfigReader::invalid("num_key_value_heads", "must divide num_attention_heads");
  if (d.valueHeads % d.keyHeads != 0) {
    ConfigReader::invalid("linear_num_key_heads", "must divide linear_num_value_heads");
  }

  const std::int64_t interval = reader.count("full_attention_interval", 4, 1, 4096);
  const Json* types = reader.find("layer_types");
  // An interval of 4 makes the zero-based layers 3, 7, 11 and so on full attention. This pattern
  // is the fallback for a configuration without layer_types.
  for (std::int64_t i = 0; i < d.layers; ++i) d.fullAttention.push_back((i + 1) % interval == 0);
  // An explicit list replaces the pattern entirely, so it has to cover every layer.
  if (types != nullptr) {
    if (!types->is_array() || static_cast<std::int64_t>(types->size()) != d.layers) {
      ConfigReader::invalid("layer_types", "must list every layer");
    }
    for (std::int64_t i = 0; i < d.layers; ++i) {
      const Json& type = (*types)[static_cast<std::size_t>(i)];
      if (type != "full_attention" && type != "linear_attention") {
        ConfigReader::invalid("layer_types", "may only hold \"full_attention\" and \"linear_attention\"");
      }
      d.fullAttention[static_cast<std::size_t>(i)] = type == "full_attention";
    }
  }

  // The rotary settings live in rope_parameters (older files: at top level).
  const Json* rope = reader.find("rope_parameters");
  const Json& ropeObject = (rope != nullptr && rope->is_object()) ? *rope : text;
  const ConfigReader ropeReader(ropeObject);
  // The key rope_type wins over type, and with neither present the embedding counts as default.
  const std::string ropeType = ropeReader.text("rope_type", ropeReader.text("type", std::string("default")));
  if (ropeType != "default") {
    throw RuntimeError("The model's rotary embedding \"" + ropeType + "\" is not supported.");
  }
  const double theta = ropeReader.number("rope_theta", 100000.0);
  const double partial = ropeReader.number("partial_rotary_factor", 0.25);
  // The cast truncates: 128 features with a factor of 0.25 give 32 rotated features, and the other
  // 96 carry no position.
  const auto rotated = static_cast<std::int64_t>(static_cast<double>(d.headDim) * partial);
  // Rotation works on pairs, so the count must be even and at least 2, and it cannot exceed the
  // head.
  if (rotated < 2 || rotated > d.headDim || rotated % 2 != 0) {
    ConfigReader::invalid("partial_rotary_factor", "must rotate an even number of features");
  }
  // Half and pairs are equal here, so with 32 rotated features, feature j is paired with feature j
  // + 16.
  rope_ = RotaryEmbedding(rotated / 2, rotated / 2, static_cast<double>(rotated), theta, 1.0);
}

// The store is moved into the member before the weights are read from it. The quantization
// settings come from the outer configuration, while the dimensions come from its text part.
Qwen35Model::Qwen35Model(const Json& config, TensorStore store, MemoryLedger& ledger, ThreadPool& pool)
    : store_(std::move(store)), ledger_(ledger), pool_(pool) {
  const Json& text = textConfig(config);
  readDimensions(text);
  const Weights weights(store_, QuantizationConfig::parse(config));
  const Dimensions& d = dims_;

  // The vocabulary size is taken from the embedding table itself; a vocab_size in the
  // configuration only serves as a cross-check.
  embedding_ = weights.linear(kPrefix + "embed_tokens", kAnyExtent, d.hidden);
  const ConfigReader reader(text);
  if (reader.find("vocab_size") != nullptr && reader.count("vocab_size", {}) != embedding_.outFeatures()) {
    ConfigReader::invalid("vocab_size", "must match the embedding table");
  }
  // A tied model uses the embedding matrix as its output head, and no lm_head tensor is asked for.
  head_ = reader.flag("tie_word_embeddings", false)
              ? embedding_
              : weights.linear("language_model.lm_head", embedding_.outFeatures(), d.hidden);
  finalNorm_ = weights.floats(kPrefix + "norm.weight", {d.hidden});
  for (std::int64_t i = 0; i < d.layers; ++i) loadLayer(weights, i);
  // The charge comes last on purpose. If loading throws, the destructor does not run, so charging
  // earlier would leave the bytes on the ledger. The converted bytes are complete only once every
  // layer is loaded.
  heldBytes_ = static_cast<std::int64_t>(store_.totalBytes() + weights.convertedBytes());
  ledger_.addActive(heldBytes_);
}

// Appends one layer, so it has to be called in index order. The layer is built locally and moved
// in when complete.
void Qwen35Model::loadLayer(const Weights& weights, std::int64_t index) {
  const Dimensions& d = dims_;
  const std::string p = kPrefix + "layers." + std::to_string(index) + ".";
  Layer layer;
  layer.full = d.fullAttention[static_cast<std::size_t>(index)];
  layer.inputNorm = weights.floats(p + "input_layernorm.weight", {d.hidden});
  layer.postNorm = weights.floats(p + "post_attention_layernorm.weight", {d.hidden});
  if (layer.full) {
    FullAttention& a = layer.attention;
    // Twice the usual width, because the gates come out of the same product as the queries.
    a.query = weights.linear(p + "self_attn.q_proj", 2 * d.heads * d.headDim, d.hidden);
    a.key = weights.linear(p + "self_attn.k_proj", d.kvHeads * d.headDim, d.hidden);
    a.value = weights.linear(p + "self_attn.v_proj", d.kvHeads * d.headDim, d.hidden);
    a.output = weights.linear(p + "self_attn.o_proj", d.hidden, d.heads * d.headDim);
    a.queryNorm = weights.floats(p + "self_attn.q_norm.weight", {d.headDim});
    a.keyNorm = weights.floats(p + "self_attn.k_norm.weight", {d.headDim});
  } else {
    layer.delta = GatedDeltaNet(weights, p + "linear_attn.", d.deltaNet());
  }
  // The MLP width is whatever the weights say, as long as they agree.
  layer.mlp.gate = weights.linear(p + "mlp.gate_proj", kAnyExtent, d.hidden);
  // The gate matrix sets the width, and the up and down matrices must then match it.
  const std::int64_t width = layer.mlp.gate.outFeatures();
  if (d.intermediate != kAnyExtent && width != d.intermediate) {
    Weights::mismatch(p + "mlp.gate_proj", {width, d.hidden}, {d.intermediate, d.hidden});
  }
  layer.mlp.up = weights.linear(p + "mlp.up_proj", width, d.hidden);
  layer.mlp.down = weights.linear(p + "mlp.down_proj", d.hidden, width);
  layers_.push_back(std::move(layer));
}

// Adds up the matrices multiplied for a token. The norms are left out, and the embedding table
// counts only when it doubles as the head.
std::size_t Qwen35Model::weightBytesPerToken() const {
  std::size_t total = head_.weightBytes();
  for (const Layer& layer : layers_) {
    total += layer.mlp.weightBytes();
    if (layer.full) {
      const FullAttention& a = layer.attention;
      total += a.query.weightBytes() + a.key.weightBytes() + a.value.weightBytes() + a.output.weightBytes();
    } else {
      total += layer.delta.weightBytes();
    }
  }
  return total;
}

// Makes an empty sequence state for up to capacity tokens. Every layer pushes to all three
// vectors, which keeps their indices aligned with layers_.
std::unique_ptr<ModelState> Qwen35Model::newState(std::int64_t capacity) const {
  auto state = std::make_unique<Qwen35State>();
  state->capacity = capacity;
  const Dimensions& d = dims_;
  for (const Layer& layer : layers_) {
    if (layer.full) {
      state->caches.push_back(std::make_unique<KVCache>(ledger_, d.kvHeads * d.headDim, capacity, 0));
      state->convStates.emplace_back();
      state->recurrentStates.emplace_back();
    } else {
      state->caches.push_back(nullptr);
      state->convStates.push_back(ledger_.acquire(d.deltaNet().convStateSize()));
      state->recurrentStates.push_back(ledger_.acquire(d.deltaNet().ruleStateSize()));
    }
  }
  return state;
}

// Runs the tokens through all layers, continuing from state.position, and writes logits for the
// last token only. A null logits pointer skips the head, which suits prompt chunks whose
// predictions nobody reads. The state advances either way.
void Qwen35Model::forward(std::span<const std::int32_t> tokens, ModelState& base, float* logits) const {
  // The cast is unchecked, so the state must come from this class's newState, with the same layer
  // layout.
  auto& state = static_cast<Qwen35State&>(base);
  const auto count = static_cast<std::int64_t>(tokens.size());
  // Without tokens there is no last row to predict from, so the state and the logits are left
  // untouched.
  if (count == 0) return;
  // This comes before any layer writes to the state, so a call refused here leaves the sequence as
  // it was.
  checkCapacity(state.position, count, state.capacity);
  const std::int64_t width = dims_.hidden;
  const auto size = static_cast<std::size_t>(count * width);
  // Three buffers of one row per token serve all layers: hidden is the residual stream, normed the
  // input of a block and branch its output.
  FloatBuffer hidden = ledger_.acquireForOverwrite(size);
  FloatBuffer normed = ledger_.acquireForOverwrite(size);
  FloatBuffer branch = ledger_.acquireForOverwrite(size);
  embedTokens(embedding_, tokens, hidden.data());
  // The angles cover positions state.position to state.position + count - 1 and are shared by all
  // the full-attention layers.
  const FloatBuffer angles = rotaryAngles(rope_, state.position, count, ledger_, pool_);

  const auto normRows = [&](const float* source, const std::vector<float>& weight, float* target) {
    // Each row is normalised on its own, so the token range can be split freely among threads.
    forTokens(count, width, pool_, [&](std::int64_t begin, std::int64_t end) {
      rmsNormEach(source + begin * width, weight.data(), dims_.eps, width, end - begin, target + begin * width);
    });
  };
  const auto addRows = [&](float* target, const float* source) {
    forTokens(count, width, pool_, [&](std::int64_t begin, std::int64_t end) {
      addInPlace(target + begin * width, source + begin * width, (end - begin) * width);
    });
  };
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const Layer& layer = layers_[i];
    normRows(hidden.data(), layer.inputNorm, normed.data());
    // Tells the mixer which products come after it, namely the two that open this layer's MLP.
    const NextProducts mlp{&layer.mlp.gate, &layer.mlp.up};
    if (layer.full) {
      attentionBlock(layer, *state.caches[i], normed.data(), count, state.position, angles.data(), branch.data());
    } else {
      layer.delta.apply(normed.data(), count, state.convStates[i].data(), state.recurrentStates[i].data(),
                        branch.data(), ledger_, pool_, mlp);
    }
    addRows(hidden.data(), branch.data());
    // The second norm reads the stream with the mixer's output already added. Overwriting normed
    // is fine by now, because the mixer has finished with it.
    normRows(hidden.data(), layer.postNorm, normed.data());
    layer.mlp.apply(normed.data(), count, branch.data(), kSilu, ledger_, pool_, firstProducts(i + 1));
    addRows(hidden.data(), branch.data());
  }
  // The position moves only after the last layer, since every attention layer needs the position
  // of the first token of this call.
  state.position += count;
  if (logits != nullptr) {
    // The last row starts at (count - 1) · width. Its normalised copy goes to the first row of
    // normed, which is free after the last layer.
    rmsNorm(hidden.data() + (count - 1) * width, finalNorm_.data(), dims_.eps, width, normed.data());
    head_.apply(normed.data(), 1, logits, pool_);
  }
}

// An index equal to the number of layers is valid and means the head, as forward asks for i + 1
// after each layer.
NextProducts Qwen35Model::firstProducts(std::size_t index) const {
  if (index == layers_.size()) return {&head_};
  const Layer& layer = layers_[index];
  if (!layer.full) return layer.delta.inputProducts();
  return {&layer.attention.query, &layer.attention.key, &layer.attention.value};
}

// Gated attention for one layer: project, normalise and rotate, append to the cache, attend, gate,
// and project back to the hidden width. The angles hold one row per token of this call, while
// position is that of the first token in the sequence.
void Qwen35Model::attentionBlock(const Layer& layer, KVCache& cache, const float* x, std::int64_t tokens,
                                 std::int64_t position, const float* angles, float* out) const {
  const Dimensions& d = dims_;
  const FullAttention& a = layer.attention;
  const std::int64_t queryWidth = d.heads * d.headDim;
  const std::int64_t kvWidth = d.kvHeads * d.headDim;
  FloatBuffer projected = ledger_.acquireForOverwrite(static_cast<std::size_t>(tokens * 2 * queryWidth));
  FloatBuffer queries = ledger_.acquireForOverwrite(static_cast<std::size_t>(tokens * queryWidth));
  FloatBuffer gates = ledger_.acquireForOverwrite(static_cast<std::size_t>(tokens * queryWidth));
  FloatBuffer keys = ledger_.acquireForOverwrite(static_cast<std::size_t>(tokens * kvWidth));
  FloatBuffer values = ledger_.acquireForOverwrite(static_cast<std::size_t>(tokens * kvWidth));
  applyShared(x, tokens, {{&a.query, projected.data()}, {&a.key, keys.data()}, {&a.value, values.data()}}, pool_,
              {&a.output});

  forTokens(tokens, 2 * queryWidth, pool_, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) {
      for (std::int64_t h = 0; h < d.heads; ++h) {
        // Splits the joint projection by head. With 2 heads of 4 features, token 1 and head 1
        // start at 24 in projected and at 12 in both queries and gates.
        const float* source = projected.data() + (t * d.heads + h) * 2 * d.headDim;
        float* query = queries.data() + (t * d.heads + h) * d.headDim;
        std::copy(source, source + d.headDim, query);
        std::copy(source + d.headDim, source + 2 * d.headDim, gates.data() + (t * d.heads + h) * d.headDim);
      }
      float* query = queries.data() + t * queryWidth;
      float* key = keys.data() + t * kvWidth;
      // The norms come before the rotation and work in place, one head at a time. Values get
      // neither.
      rmsNormEach(query, a.queryNorm.data(), d.eps, d.headDim, d.heads, query);
      rmsNormEach(key, a.keyNorm.data(), d.eps, d.headDim, d.kvHeads, key);
      const float* at = angles + t * rope_.anglesWidth();
      // Queries and keys of a token take the same angles, so their products depend on the distance
      // between positions.
      rope_.apply(query, d.heads, d.headDim, at);
      rope_.apply(key, d.kvHeads, d.headDim, at);
    }
  });
  // The keys go in already normalised and rotated for their own positions, so later calls need not
  // touch them again. Appending before attend puts this call's tokens among the keys it reads.
  cache.append(keys.data(), values.data(), tokens);

  FloatBuffer attended = ledger_.acquireForOverwrite(static_cast<std::size_t>(tokens * queryWidth));
  // The scale is one over the root of the head width, for example 0.125 for 64 features.
  const AttentionShape shape{d.heads, d.kvHeads, d.headDim, 1.0f / std::sqrt(static_cast<float>(d.headDim))};
  attend(queries.data(), tokens, position, cache, shape, attended.data(), pool_);
  forTokens(tokens, queryWidth, pool_, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin * queryWidth; i < end * queryWidth; ++i) {
      // Each attended feature is multiplied by its own gate between 0 and 1; a gate value of 0
      // halves it. The gates come from the token's input, not from the attention result.
      attended[static_cast<std::size_t>(i)] *= sigmoid(gates[static_cast<std::size_t>(i)]);
    }
  });
  a.output.apply(attended.data(), tokens, out, pool_, {&layer.mlp.gate, &layer.mlp.up});
}

}  // namespace

bool qwen35Ignores(std::string_view name) {
  // The first two are matched only at the start of a name, but "mtp." anywhere in it, so such
  // tensors are skipped at any depth.
  return name.starts_with("vision_tower") || name.starts_with("model.visual") ||
         name.find("mtp.") != std::string_view::npos;
}

std::unique_ptr<LanguageModel> loadQwen35(const Json& config, TensorStore store, MemoryLedger& ledger,
                                          ThreadPool& pool) {
  return std::make_unique<Qwen35Model>(config, std::move(store), ledger, pool);
}

}  // namespace tovrin::lm::engine
