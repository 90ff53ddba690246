/*
 * Loads a Gemma 4 text decoder from its configuration and weights and runs it on chunks of tokens.
 * loadGemma4 builds the model, whose constructor settles the layer kinds and loads the layers in
 * order, since later layers may read the key-value cache of an earlier one. newState makes the
 * caches for a sequence, and forward takes a chunk through each layer's attention, MLP and
 * optional per-layer input, and writes logits for the last token alone. The model stays constant
 * during forward; caches and position live in the state, so a sequence's chunks must come in
 * order.
 */
#include "engine/Gemma4Model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Attention.h"
#include "engine/Blocks.h"
#include "engine/HalfFloat.h"
#include "engine/KVCache.h"
#include "engine/MemoryLedger.h"
#include "engine/Ops.h"
#include "engine/Weights.h"
#include "foundation/ThreadPool.h"
#include "lm/Runtime.h"

namespace tovrin::lm::engine {
namespace {

const std::string kPrefix = "language_model.model.";

// One decoder layer's weights and settings. key, value and keyNorm are loaded only when the layer
// owns its cache, and the per-layer members only when the model has per-layer inputs; otherwise
// they stay default-made and must not be used.
struct Layer {
  bool full = false;
  std::int64_t headDim = 0;
  std::int64_t cacheSource = 0;  // the layer whose keys and values this one reads (itself when it owns them)
  std::size_t rotary = 0;  // of the model's distinct rotary embeddings
  std::vector<float> inputNorm, postAttentionNorm, preMlpNorm, postMlpNorm, postPerLayerNorm;
  Linear query, key, value, output;
  std::vector<float> queryNorm, keyNorm;
  GatedMlp mlp;
  Linear perLayerGate, perLayerProjection;
  float scalar = 1.0f;  // multiplies the whole residual stream after the layer
};

// One sequence's memory. caches has an entry for each layer, so a layer index or a cacheSource can
// be used directly as its index; a sharing layer must go through its cacheSource, as its own entry
// is null.
class Gemma4State final : public ModelState {
 public:
  std::vector<std::unique_ptr<KVCache>> caches;  // per layer; null for layers that share
};

// The rotary embedding of one layer type from its rope_parameters entry.
RotaryEmbedding rotaryFor(const Json* parameters, bool full, std::int64_t headDim) {
  static const Json kNone = Json::object();
  const ConfigReader reader(parameters != nullptr && parameters->is_object() ? *parameters : kNone);
  const std::string type = reader.text("rope_type", std::string(full ? "proportional" : "default"));
  const double theta = reader.number("rope_theta", full ? 1000000.0 : 10000.0);
  const double partial = reader.number("partial_rotary_factor", full ? 0.25 : 1.0);
  // A head of 512 with the factor 0.25 rotates 128 features. The product is cut to a whole number,
  // and the check below refuses an odd count because features turn in pairs.
  const auto rotated = static_cast<std::int64_t>(static_cast<double>(headDim) * partial);
  if (rotated < 2 || rotated > headDim || rotated % 2 != 0) {
    ConfigReader::invalid("partial_rotary_factor", "must rotate an even number of features");
  }
  if (type == "default") {
    return RotaryEmbedding(rotated / 2, rotated / 2, static_cast<double>(rotated), theta, 1.0);
  }
  // Here the head's full width, not the rotated part, is passed as the third argument: a width of
  // 512 with 128 rotated gives 256, 64 and 512, where the default type would give 64, 64 and 128.
  if (type == "proportional") {
    return RotaryEmbedding(headDim / 2, rotated / 2, static_cast<double>(headDim), theta,
                           reader.number("factor", 1.0));
  }
  throw RuntimeError("The model's rotary embedding \"" + type + "\" is not supported.");
}

class Gemma4Model final : public LanguageModel {
 public:
  Gemma4Model(const Json& config, TensorStore store, MemoryLedger& ledger, ThreadPool& pool);
  // Runs only for a fully constructed model, and the constructor charges the ledger as its last
  // step, so a load that throws leaves no charge behind to take back.
  ~Gemma4Model() override { ledger_.removeActive(heldBytes_); }

  std::int64_t vocabSize() const override { return head_.outFeatures(); }
  std::unique_ptr<ModelState> newState(std::int64_t capacity) const override;
  void forward(std::span<const std::int32_t> tokens, ModelState& state, float* logits) const override;
  std::size_t weightBytesPerToken() const override;
  std::size_t outputHeadBytes() const override { return head_.weightBytes(); }

 private:
  void loadLayer(const Weights& weights, const ConfigReader& reader, std::int64_t index);
  void perLayerInputs(std::span<const std::int32_t> tokens, const float* hidden, float* out) const;
  void attentionBlock(const Layer& layer, Gemma4State& state, std::int64_t index, const float* x,
                      std::int64_t tokens, const float* angles, float* out) const;
  // The products that begin layer `index`, or the output head after the last.
  NextProducts firstProducts(std::size_t index) const;

  TensorStore store_;
  MemoryLedger& ledger_;
  ThreadPool& pool_;
  std::int64_t hidden_ = 0;
  std::int64_t heads_ = 0;
  std::int64_t kvHeads_ = 0;
  std::int64_t intermediate_ = 0;
  std::int64_t window_ = 0;
  // Layers from this index on read another layer's cache; equal to the layer count when none do.
  std::int64_t firstShared_ = 0;
  std::int64_t perLayerWidth_ = 0;  // 0: no per-layer inputs
  float eps_ = 1e-6f;
  // √hidden_ rounded to bfloat16: √1536 ≈ 39.19 becomes 39.25.
  float embedScale_ = 1.0f;
  std::optional<float> softcap_;
  bool doubleWide_ = false;
  Linear embedding_;
  Linear head_;
  Linear perLayerEmbedding_;
  Linear perLayerModelProjection_;
  std::vector<float> perLayerProjectionNorm_;
  std::vector<float> finalNorm_;
  std::vector<Layer> layers_;
  std::vector<RotaryEmbedding> rotaries_;  // one for each way layers rotate
  std::int64_t heldBytes_ = 0;
};

Gemma4Model::Gemma4Model(const Json& config, TensorStore store, MemoryLedger& ledger, ThreadPool& pool)
    : store_(std::move(store)), ledger_(ledger), pool_(pool) {
  const Json& text = textConfig(config);
  const ConfigReader reader(text);
  hidden_ = reader.count("hidden_size", 1536);
  const std::int64_t layerCount = reader.count("num_hidden_layers", 35, 1, 4096);
  heads_ = reader.count("num_attention_heads", 8, 1, 4096);
  kvHeads_ = reader.count("num_key_value_heads", 1, 1, 4096);
  intermediate_ = reader.count("intermediate_size", 6144);
  window_ = reader.count("sliding_window", 512);
  eps_ = static_cast<float>(reader.number("rms_norm_eps", 1e-6));
  doubleWide_ = reader.flag("use_double_wide_mlp", true);
  // At most layerCount − 1 layers may share, so layer 0 computes its own keys and values. With the
  // defaults, 35 − 20 = 15: layers 0 to 14 own a cache and 15 to 34 share.
  const std::int64_t shared = reader.count("num_kv_shared_layers", 20, 0, layerCount - 1);
  firstShared_ = layerCount - shared;
  perLayerWidth_ = reader.count("hidden_size_per_layer_input", 256, 0);
  if (heads_ % kvHeads_ != 0) ConfigReader::invalid("num_key_value_heads", "must divide num_attention_heads");
  if (reader.flag("attention_k_eq_v", false) || reader.flag("enable_moe_block", false)) {
    throw RuntimeError("This Gemma 4 variant (shared keys and values, or experts) is not supported.");
  }
  const Json* softcap = reader.find("final_logit_softcapping");
  if (softcap != nullptr) softcap_ = static_cast<float>(reader.number("final_logit_softcapping", {}));
  // The references multiply by √d rounded to the weights' bfloat16.
  embedScale_ = bf16ToFloat(floatToBf16(std::sqrt(static_cast<float>(hidden_))));

  const Weights weights(store_, QuantizationConfig::parse(config));
  embedding_ = weights.linear(kPrefix + "embed_tokens", kAnyExtent, hidden_);
  // The text part may say; otherwise the wrapper, whose default ties.
  const bool tied = reader.find("tie_word_embeddings") != nullptr
                        ? reader.flag("tie_word_embeddings", true)
                        : ConfigReader(config).flag("tie_word_embeddings", true);
  head_ = tied ? embedding_ : weights.linear("language_model.lm_head", embedding_.outFeatures(), hidden_);
  finalNorm_ = weights.floats(kPrefix + "norm.weight", {hidden_});
  if (perLayerWidth_ > 0) {
    // Each token's row holds perLayerWidth_ values for each layer in turn, 35 · 256 = 8960 with
    // the defaults.
    const std::int64_t width = layerCount * perLayerWidth_;
    perLayerEmbedding_ = weights.linear(kPrefix + "embed_tokens_per_layer", kAnyExtent, width);
    perLayerModelProjection_ = weights.linear(kPrefix + "per_layer_model_projection", width, hidden_);
    perLayerProjectionNorm_ = weights.floats(kPrefix + "per_layer_projection_norm.weight", {perLayerWidth_});
  }

  // Layer kinds: layer_types, or every sliding_window_pattern-th layer full.
  std::vector<bool> full(static_cast<std::size_t>(layerCount));
  const Json* types = reader.find("layer_types");
  if (types != nullptr) {
    if (!types->is_array() || static_cast<std::int64_t>(types->size()) != layerCount) {
      ConfigReader::invalid("layer_types", "must list every layer");
    }
    for (std::size_t i = 0; i < full.size(); ++i) {
      const Json& type = (*types)[i];
      if (type != "full_attention" && type != "sliding_attention") {
        ConfigReader::invalid("layer_types", "may only hold \"full_attention\" and \"sliding_attention\"");
      }
      full[i] = type == "full_attention";
    }
  } else {
    const std::int64_t pattern = reader.count("sliding_window_pattern", 5, 1, 4096);
    // A pattern of 5 makes layers 4, 9, 14 and so on full, counting from 0.
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = (static_cast<std::int64_t>(i) + 1) % pattern == 0;
  }
  for (std::int64_t i = 0; i < layerCount; ++i) {
    // loadLayer fills layers_.back() and searches the layers before it, so the entry and its kind
    // must be in place first and the layers loaded in ascending order.
    layers_.emplace_back();
    layers_.back().full = full[static_cast<std::size_t>(i)];
    loadLayer(weights, reader, i);
  }
  heldBytes_ = static_cast<std::int64_t>(store_.totalBytes() + weights.convertedBytes());
  ledger_.addActive(heldBytes_);
}

void Gemma4Model::loadLayer(const Weights& weights, const ConfigReader& reader, std::int64_t index) {
  Layer& layer = layers_.back();
  const std::string p = kPrefix + "layers." + std::to_string(index) + ".";

  // The head width comes from the weights and must agree with the configuration.
  std::int64_t expectedHeadDim = layer.full ? reader.count("global_head_dim", 512) : reader.count("head_dim", 256);
  if (const Json* perLayer = reader.find("per_layer_config"); perLayer != nullptr && perLayer->is_object()) {
    const auto entry = perLayer->find(std::to_string(index));
    if (entry != perLayer->end()) expectedHeadDim = ConfigReader(*entry).count("head_dim", expectedHeadDim);
  }
  layer.queryNorm = weights.floats(p + "self_attn.q_norm.weight", {expectedHeadDim});
  layer.headDim = expectedHeadDim;
  const std::int64_t dim = layer.headDim;
  const char* kind = layer.full ? "full_attention" : "sliding_attention";
  const Json* rope = reader.find("rope_parameters");
  const Json* ropeForKind = nullptr;
  if (rope != nullptr && rope->is_object() && rope->contains(kind)) ropeForKind = &(*rope)[kind];
  const RotaryEmbedding rotary = rotaryFor(ropeForKind, layer.full, dim);
  const auto known = std::find(rotaries_.begin(), rotaries_.end(), rotary);
  // When no equal embedding is known, the distance from begin to end is the index the new one is
  // about to get. It is taken before push_back, which may invalidate the iterator.
  layer.rotary = static_cast<std::size_t>(known - rotaries_.begin());
  if (known == rotaries_.end()) rotaries_.push_back(rotary);

  layer.inputNorm = weights.floats(p + "input_layernorm.weight", {hidden_});
  layer.postAttentionNorm = weights.floats(p + "post_attention_layernorm.weight", {hidden_});
  layer.preMlpNorm = weights.floats(p + "pre_feedforward_layernorm.weight", {hidden_});
  layer.postMlpNorm = weights.floats(p + "post_feedforward_layernorm.weight", {hidden_});
  layer.query = weights.linear(p + "self_attn.q_proj", heads_ * dim, hidden_);
  layer.output = weights.linear(p + "self_attn.o_proj", hidden_, heads_ * dim);

  if (index < firstShared_) {
    layer.cacheSource = index;
    layer.key = weights.linear(p + "self_attn.k_proj", kvHeads_ * dim, hidden_);
    layer.value = weights.linear(p + "self_attn.v_proj", kvHeads_ * dim, hidden_);
    layer.keyNorm = weights.floats(p + "self_attn.k_norm.weight", {dim});
  } else {
    // Reads the last layer of the same kind that still computes its own.
    layer.cacheSource = -1;
    // Searches backwards so that the nearest one wins. With 15 owning layers and a pattern of 5, a
    // shared full layer reads layer 14 and a shared sliding one layer 13.
    for (std::int64_t j = firstShared_ - 1; j >= 0; --j) {
      if (layers_[static_cast<std::size_t>(j)].full == layer.full) {
        layer.cacheSource = j;
        break;
      }
    }
    // The head width must agree as well, since this layer's queries are matched against keys of
    // the source's width. Testing for −1 first keeps it from being used as an index.
    if (layer.cacheSource < 0 || layers_[static_cast<std::size_t>(layer.cacheSource)].headDim != dim) {
      ConfigReader::invalid("num_kv_shared_layers", "leaves a shared layer without a layer to share with");
    }
  }

  // The MLP is double width in the shared layers of double-wide models;
  // the weights decide, within those two widths.
  layer.mlp.gate = weights.linear(p + "mlp.gate_proj", kAnyExtent, hidden_);
  const std::int64_t width = layer.mlp.gate.outFeatures();
  const bool wideAllowed = doubleWide_ && index >= firstShared_;
  // With an intermediate size of 6144, a width of 12288 passes only in a sharing layer of a
  // double-wide model. The width found here then fixes the shapes expected of up and down.
  if (width != intermediate_ && !(wideAllowed && width == 2 * intermediate_)) {
    Weights::mismatch(p + "mlp.gate_proj", {width, hidden_},
                      {wideAllowed ? 2 * intermediate_ : intermediate_, hidden_});
  }
  layer.mlp.up = weights.linear(p + "mlp.up_proj", width, hidden_);
  layer.mlp.down = weights.linear(p + "mlp.down_proj", hidden_, width);

  if (perLayerWidth_ > 0) {
    layer.perLayerGate = weights.linear(p + "per_layer_input_gate", perLayerWidth_, hidden_);
    layer.perLayerProjection = weights.linear(p + "per_layer_projection", hidden_, perLayerWidth_);
    layer.postPerLayerNorm = weights.floats(p + "post_per_layer_input_norm.weight", {hidden_});
  }
  layer.scalar = weights.floats(p + "layer_scalar", {1})[0];
}

// Sums the weights that take part in matrix products for one token. The embedding tables are left
// out, as a token only looks up its own row of them; a tied head still counts in full, because the
// logits multiply by all of it.
std::size_t Gemma4Model::weightBytesPerToken() const {
  std::size_t total = head_.weightBytes();
  if (perLayerWidth_ > 0) total += perLayerModelProjection_.weightBytes();
  for (const Layer& layer : layers_) {
    total += layer.query.weightBytes() + layer.output.weightBytes() + layer.mlp.weightBytes();
    if (layer.cacheSource == &layer - layers_.data()) total += layer.key.weightBytes() + layer.value.weightBytes();
    if (perLayerWidth_ > 0) total += layer.perLayerGate.weightBytes() + layer.perLayerProjection.weightBytes();
  }
  return total;
}

std::unique_ptr<ModelState> Gemma4Model::newState(std::int64_t capacity) const {
  auto state = std::make_unique<Gemma4State>();
  state->capacity = capacity;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const Layer& layer = layers_[i];
    if (layer.cacheSource != static_cast<std::int64_t>(i)) {
      state->caches.push_back(nullptr);
      continue;
    }
    state->caches.push_back(
        std::make_unique<KVCache>(ledger_, kvHeads_ * layer.headDim, capacity, layer.full ? 0 : window_));
  }
  return state;
}

// Writes one row per token with a slice for each layer, mixed from two sources: a lookup by token
// id and a projection of the scaled embeddings in hidden. The projection goes straight into out
// and the lookup into a scratch buffer, then the rows are joined in place.
void Gemma4Model::perLayerInputs(std::span<const std::int32_t> tokens, const float* hidden, float* out) const {
  const auto count = static_cast<std::int64_t>(tokens.size());
  const std::int64_t width = perLayerModelProjection_.outFeatures();
  FloatBuffer tokenPart = ledger_.acquireForOverwrite(static_cast<std::size_t>(count * width));
  embedTokens(perLayerEmbedding_, tokens, tokenPart.data());
  perLayerModelProjection_.apply(hidden, count, out, pool_);
  // With the defaults the projection is scaled by 1/√1536 ≈ 0.0255 and the lookup by √256 = 16.
  // The factor 1/√2 brings the sum of two independent parts of equal spread back to that spread.
  const float projectionScale = 1.0f / std::sqrt(static_cast<float>(hidden_));
  const float tokenScale = std::sqrt(static_cast<float>(perLayerWidth_));
  const float mixScale = 1.0f / std::sqrt(2.0f);
  forTokens(count, width, pool_, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) {
      float* row = out + t * width;
      const float* part = tokenPart.data() + t * width;
      scaleValues(row, width, projectionScale);
      // Normalises each layer's slice on its own, width / perLayerWidth_ of them, with one weight
      // vector for all; a norm over the whole row would let one layer's slice scale another's.
      rmsNormEach(row, perLayerProjectionNorm_.data(), eps_, perLayerWidth_, width / perLayerWidth_, row);
      for (std::int64_t i = 0; i < width; ++i) row[i] = (row[i] + part[i] * tokenScale) * mixScale;
    }
  });
}

// Advances the sequence by the chunk and, when logits is not null, writes the last token's scores.
// hidden is the residual stream; attention and the MLP read a normalised copy in normed, and what
// they write to branch is normalised again before it is added. The state must come from this kind
// of model's newState, because the cast is unchecked.
void Gemma4Model::forward(std::span<const std::int32_t> tokens, ModelState& base, float* logits) const {
  auto& state = static_cast<Gemma4State&>(base);
  const auto count = static_cast<std::int64_t>(tokens.size());
  if (count == 0) return;
  checkCapacity(state.position, count, state.capacity);
  const auto size = static_cast<std::size_t>(count * hidden_);
  FloatBuffer hidden = ledger_.acquireForOverwrite(size);
  FloatBuffer normed = ledger_.acquireForOverwrite(size);
  FloatBuffer branch = ledger_.acquireForOverwrite(size);
  embedTokens(embedding_, tokens, hidden.data());
  forTokens(count, hidden_, pool_, [&](std::int64_t begin, std::int64_t end) {
    scaleValues(hidden.data() + begin * hidden_, (end - begin) * hidden_, embedScale_);
  });

  const std::int64_t perLayerTotal = static_cast<std::int64_t>(layers_.size()) * perLayerWidth_;
  FloatBuffer perLayer = ledger_.acquireForOverwrite(static_cast<std::size_t>(count * perLayerTotal));
  FloatBuffer gate = ledger_.acquireForOverwrite(static_cast<std::size_t>(count * perLayerWidth_));
  // Must follow the scaling above and precede the layers: the projection reads the scaled
  // embeddings, and the layers change hidden in place.
  if (perLayerWidth_ > 0) perLayerInputs(tokens, hidden.data(), perLayer.data());

  std::vector<FloatBuffer> angles;
  // Computed once per distinct embedding and shared by its layers, which all see the same
  // positions: state.position does not move until the last layer is done.
  for (const RotaryEmbedding& rotary : rotaries_) {
    angles.push_back(rotaryAngles(rotary, state.position, count, ledger_, pool_));
  }

  const auto normRows = [&](const float* source, const std::vector<float>& weight, float* target) {
    forTokens(count, hidden_, pool_, [&](std::int64_t begin, std::int64_t end) {
      rmsNormEach(source + begin * hidden_, weight.data(), eps_, hidden_, end - begin, target + begin * hidden_);
    });
  };
  const auto addBranch = [&](const std::vector<float>& weight) {
    addNormalized(hidden.data(), branch.data(), weight.data(), eps_, hidden_, count, pool_);
  };
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const Layer& layer = layers_[i];
    normRows(hidden.data(), layer.inputNorm, normed.data());
    attentionBlock(layer, state, static_cast<std::int64_t>(i), normed.data(), count, angles[layer.rotary].data(),
                   branch.data());
    addBranch(layer.postAttentionNorm);

    normRows(hidden.data(), layer.preMlpNorm, normed.data());
    layer.mlp.apply(normed.data(), count, branch.data(), kGeluTanh, ledger_, pool_,
                    perLayerWidth_ > 0 ? NextProducts{&layer.perLayerGate} : firstProducts(i + 1));
    addBranch(layer.postMlpNorm);

    if (perLayerWidth_ > 0) {
      // The gate reads the residual stream itself, without a norm before it.
      layer.perLayerGate.apply(hidden.data(), count, gate.data(), pool_, {&layer.perLayerProjection});
      // GELU costs an exponential per value: as much arithmetic as a small product.
      forTokens(count, 8 * perLayerWidth_, pool_, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t t = begin; t < end; ++t) {
          // Token first, then layer: with 35 layers of 256 values, token 2 in layer 3 starts at 2
          // · 8960 + 3 · 256 = 18688.
          const float* input = perLayer.data() + t * perLayerTotal + static_cast<std::int64_t>(i) * perLayerWidth_;
          float* row = gate.data() + t * perLayerWidth_;
          kGeluTanh.gateBlock(row, input, perLayerWidth_);
        }
      });
      layer.perLayerProjection.apply(gate.data(), count, branch.data(), pool_, firstProducts(i + 1));
      addBranch(layer.postPerLayerNorm);
    }
    // Scales the layer's input along with its branches, so it must come after the last branch has
    // been added.
    forTokens(count, hidden_, pool_, [&](std::int64_t begin, std::int64_t end) {
      scaleValues(hidden.data() + begin * hidden_, (end - begin) * hidden_, layer.scalar);
    });
  }
  state.position += count;
  // Null logits skip only the final norm and the head: caches and position have moved on, which
  // suits all but the last chunk of a long prompt.
  if (logits != nullptr) {
    rmsNorm(hidden.data() + (count - 1) * hidden_, finalNorm_.data(), eps_, hidden_, normed.data());
    head_.apply(normed.data(), 1, logits, pool_);
    if (softcap_) {
      const float cap = *softcap_;
      pool_.parallelFor(static_cast<std::size_t>(head_.outFeatures()), 1024, [&](std::size_t begin, std::size_t end) {
        softCap(logits + begin, static_cast<std::int64_t>(end - begin), cap);
      });
    }
  }
}

// Mirrors the start of attentionBlock: a sharing layer begins with its query alone, an owning one
// with all three. An index equal to the layer count is valid, and the last layer asks for it.
NextProducts Gemma4Model::firstProducts(std::size_t index) const {
  if (index == layers_.size()) return {&head_};
  const Layer& layer = layers_[index];
  if (layer.cacheSource != static_cast<std::int64_t>(index)) return {&layer.query};
  return {&layer.query, &layer.key, &layer.value};
}

// Self-attention for one chunk: projects x, normalises and rotates the heads, extends the cache if
// the layer owns one, and attends over the source layer's cache. x holds rows that are already
// normalised, and out is the branch before its own norm.
void Gemma4Model::attentionBlock(const Layer& layer, Gemma4State& state, std::int64_t index, const float* x,
                                 std::int64_t tokens, const float* angles, float* out) const {
  const std::int64_t dim = layer.headDim;
  const RotaryEmbedding& rotary = rotaries_[layer.rotary];
  const std::int64_t position = state.position;
  const bool owner = layer.cacheSource == index;
  FloatBuffer queries = ledger_.acquireForOverwrite(static_cast<std::size_t>(tokens * heads_ * dim));
  const std::size_t ownRows = owner ? static_cast<std::size_t>(tokens * kvHeads_ * dim) : 0;
  FloatBuffer keys = ledger_.acquireForOverwrite(ownRows);
  FloatBuffer values = ledger_.acquireForOverwrite(ownRows);
  if (owner) {
    applyShared(x, tokens, {{&layer.query, queries.data()}, {&layer.key, keys.data()}, {&layer.value, values.data()}},
                pool_, {&layer.output});
  } else {
    layer.query.apply(x, tokens, queries.data(), pool_, {&layer.output});
  }
  forTokens(tokens, (heads_ + 2 * kvHeads_) * dim, pool_, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) {
      const float* at = angles + t * rotary.anglesWidth();
      float* query = queries.data() + t * heads_ * dim;
      // Each head is normalised before it is rotated. The norm's weights are per feature and
      // rotation mixes features, so swapping the two steps would give other values.
      rmsNormEach(query, layer.queryNorm.data(), eps_, dim, heads_, query);
      rotary.apply(query, heads_, dim, at);
      if (!owner) continue;
      float* key = keys.data() + t * kvHeads_ * dim;
      rmsNormEach(key, layer.keyNorm.data(), eps_, dim, kvHeads_, key);
      rotary.apply(key, kvHeads_, dim, at);
      float* value = values.data() + t * kvHeads_ * dim;
      // Values get a norm without weights and no rotation: position only enters where queries and
      // keys are compared.
      rmsNormEach(value, nullptr, eps_, dim, kvHeads_, value);
    }
  });
  if (owner) {
    // Comes before attend, so that the chunk's tokens find their own keys and those of earlier
    // tokens in the chunk. Later sharing layers rely on it too: their source has a lower index, so
    // it has already stored this chunk.
    state.caches[static_cast<std::size_t>(index)]->append(keys.data(), values.data(), tokens);
  }
  const KVCache& cache = *state.caches[static_cast<std::size_t>(layer.cacheSource)];
  FloatBuffer attended = ledger_.acquireForOverwrite(static_cast<std::size_t>(tokens * heads_ * dim));
  attend(queries.data(), tokens, position, cache, AttentionShape{heads_, kvHeads_, dim, 1.0f}, attended.data(),
         pool_);
  layer.output.apply(attended.data(), tokens, out, pool_, {&layer.mlp.gate, &layer.mlp.up});
}

}  // namespace

// True for names of the vision and audio parts, matched at the start after an optional "model.",
// and for a few helper entries, matched anywhere in the name. "model.vision_tower.x" gives true,
// "language_model.model.norm.weight" false.
bool gemma4Ignores(std::string_view name) {
  std::string_view local = name;
  if (local.starts_with("model.")) local.remove_prefix(6);
  static constexpr std::array<std::string_view, 6> kTowers{"vision_tower",  "multi_modal_projector",
                                                           "audio_tower",   "embed_audio",
                                                           "embed_vision",  "vision_embedder"};
  static constexpr std::array<std::string_view, 5> kParts{"self_attn.rotary_emb", "input_max", "input_min",
                                                          "output_max", "output_min"};
  for (std::string_view tower : kTowers) {
    if (local.starts_with(tower)) return true;
  }
  for (std::string_view part : kParts) {
    if (name.find(part) != std::string_view::npos) return true;
  }
  return false;
}

// Takes over the store; the ledger and the pool are kept by reference and must outlive the model.
std::unique_ptr<LanguageModel> loadGemma4(const Json& config, TensorStore store, MemoryLedger& ledger,
                                          ThreadPool& pool) {
  return std::make_unique<Gemma4Model>(config, std::move(store), ledger, pool);
}

}  // namespace tovrin::lm::engine
