/*
 * Builds complete tiny model folders: random weights in one safetensors file, a matching
 * config.json and a byte-level tokenizer. An architecture writer sends its tensors through a
 * Builder and returns the config, and the caller then saves both. The Builder notes each linear
 * module whose quantization differs from the default, and the config embeds those notes, so it has
 * to be assembled after the last module. Weights are drawn from one seeded generator, so adding or
 * moving a tensor changes the values of those drawn after it.
 */
#include "TinyModels.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "SafetensorsWriter.h"
#include "engine/Quantizer.h"

namespace tovrin::lm::testing {
namespace {

using engine::DType;
using Json = nlohmann::json;

// The group size must divide a module's input width, and width times bits must fill whole 32-bit
// words, because the tensor shapes are computed by plain integer division.
struct Quant {
  int groupSize;
  int bits;
};

// Writes tensors with random values and remembers per-module overrides.
class Builder {
 public:
  explicit Builder(std::uint64_t seed) : random_(seed) {}

  // Takes the scale before the mean, the reverse of std::normal_distribution. Each call advances
  // the shared generator.
  std::vector<float> normal(std::size_t count, float scale, float mean = 0.0f) {
    std::normal_distribution<float> distribution(mean, scale);
    std::vector<float> values(count);
    for (float& value : values) value = distribution(random_);
    return values;
  }

  // A linear module [out, in] with weights of scale 1/√in; quantized with
  // `quant` (default 64/4), dense BF16 when quant is nullopt and `dense`.
  void linear(const std::string& module, std::int64_t out, std::int64_t in, std::optional<Quant> quant = Quant{64, 4},
              float scale = 0.0f) {
    // A scale of zero selects the default of 1/√in, about 0.088 for 128 inputs, which keeps the
    // outputs near the size of the inputs.
    const std::vector<float> weights =
        normal(static_cast<std::size_t>(out * in), scale > 0.0f ? scale : 1.0f / std::sqrt(static_cast<float>(in)));
    if (!quant) {
      writer.addFloats(module + ".weight", DType::BF16, {out, in}, weights);
      // The value false marks the module as not quantized in the config, where it would otherwise
      // fall under the default.
      overrides[module] = false;
      return;
    }
    // Only departures from 64/4 are recorded, since the config block states that pair as the
    // default for the remaining modules.
    if (quant->groupSize != 64 || quant->bits != 4) overrides[module] = {{"group_size", quant->groupSize}, {"bits", quant->bits}};
    const engine::QuantizedTensor q = engine::quantizeAffine(weights.data(), out, in, quant->groupSize, quant->bits);
    // Codes are packed into 32-bit words, so the stored width is in words: 128 inputs take 16 per
    // row at 4 bits and 32 at 8 bits.
    writer.addWords(module + ".weight", {out, in * quant->bits / 32}, q.codes);
    // Scales and biases are copied as raw two-byte values without conversion. Each row has one of
    // each per group, so 128 inputs in groups of 64 give 2.
    std::vector<std::byte> scales(q.scales.size() * 2), biases(q.biases.size() * 2);
    std::memcpy(scales.data(), q.scales.data(), scales.size());
    std::memcpy(biases.data(), q.biases.data(), biases.size());
    writer.add(module + ".scales", DType::BF16, {out, in / quant->groupSize}, std::move(scales));
    writer.add(module + ".biases", DType::BF16, {out, in / quant->groupSize}, std::move(biases));
  }

  // Values scatter closely around 1, so a norm with these weights rescales only slightly while a
  // skipped or swapped one still shows in the logits.
  void norm(const std::string& name, std::int64_t n) {
    writer.addFloats(name, DType::BF16, {n}, normal(static_cast<std::size_t>(n), 0.1f, 1.0f));
  }

  // Module names sit beside the default settings in one object. Call it after the last linear(),
  // or later overrides are missing.
  Json quantization() const {
    Json block = {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}};
    for (const auto& [key, value] : overrides.items()) block[key] = value;
    return block;
  }

  SafetensorsWriter writer;
  Json overrides = Json::object();

 private:
  std::mt19937_64 random_;
};

Json writeQwen(Builder& b) {
  const std::int64_t d = 128, heads = 4, kvHeads = 2, headDim = 32, keyHeads = 2, valueHeads = 4, keyDim = 32,
                     valueDim = 32, kernel = 4, width = 192, vocab = 320;
  // The full-attention layer is the fourth, in line with full_attention_interval 4 in the config,
  // and a linear one follows it so that both changes of type occur.
  const std::vector<std::string> types{"linear_attention", "linear_attention", "linear_attention", "full_attention",
                                       "linear_attention"};
  const std::string m = "language_model.model.";
  b.linear(m + "embed_tokens", vocab, d, Quant{64, 4}, 1.0f);
  // The output head is a tensor of its own, matching tie_word_embeddings false, and its 8 bits
  // need an override entry.
  b.linear("language_model.lm_head", vocab, d, Quant{64, 8});
  b.norm(m + "norm.weight", d);
  // Two key-sized parts and one value-sized part: 2·2·32 + 4·32 = 256.
  const std::int64_t convWidth = 2 * keyHeads * keyDim + valueHeads * valueDim;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string p = m + "layers." + std::to_string(i) + ".";
    b.norm(p + "input_layernorm.weight", d);
    b.norm(p + "post_attention_layernorm.weight", d);
    if (types[i] == "full_attention") {
      // The query projection is 2·4·32 = 256 wide, twice the 128 that o_proj reads; the model
      // expects this doubled width.
      b.linear(p + "self_attn.q_proj", 2 * heads * headDim, d);
      b.linear(p + "self_attn.k_proj", kvHeads * headDim, d);
      // Groups of 32 give 4 scales per row instead of 2, which exercises a per-module group size.
      b.linear(p + "self_attn.v_proj", kvHeads * headDim, d, Quant{32, 4});
      b.linear(p + "self_attn.o_proj", d, heads * headDim);
      b.norm(p + "self_attn.q_norm.weight", headDim);
      b.norm(p + "self_attn.k_norm.weight", headDim);
    } else {
      b.linear(p + "linear_attn.in_proj_qkv", convWidth, d);
      b.linear(p + "linear_attn.in_proj_z", valueHeads * valueDim, d);
      // In layer 1 this module is dense, so the same module occurs both quantized and unquantized
      // within one model.
      b.linear(p + "linear_attn.in_proj_b", valueHeads, d, i == 1 ? std::nullopt : std::optional<Quant>(Quant{64, 4}));
      b.linear(p + "linear_attn.in_proj_a", valueHeads, d);
      b.linear(p + "linear_attn.out_proj", d, valueHeads * valueDim);
      b.writer.addFloats(p + "linear_attn.conv1d.weight", DType::BF16, {convWidth, kernel, 1},
                         b.normal(static_cast<std::size_t>(convWidth * kernel), 0.5f));
      b.writer.addFloats(p + "linear_attn.dt_bias", DType::BF16, {valueHeads}, b.normal(valueHeads, 0.5f));
      std::vector<float> aLog = b.normal(valueHeads, 0.5f, 0.5f);
      // Stored as F32 while its neighbours are BF16, so the loader meets both float types within a
      // layer.
      b.writer.addFloats(p + "linear_attn.A_log", DType::F32, {valueHeads}, aLog);
      b.norm(p + "linear_attn.norm.weight", valueDim);
    }
    b.linear(p + "mlp.gate_proj", width, d);
    b.linear(p + "mlp.up_proj", width, d);
    // Layer 0 alone uses 8 bits here, so an override has to be matched by its full module name,
    // layer number included.
    b.linear(p + "mlp.down_proj", d, width, i == 0 ? Quant{64, 8} : Quant{64, 4});
  }
  // Parts of the checkpoint the text model ignores.
  b.writer.addFloats("vision_tower.blocks.0.attn.qkv.weight", DType::F32, {2, 2}, {1, 2, 3, 4});
  b.writer.addFloats("language_model.mtp.fc.weight", DType::BF16, {2}, {1, 2});

  const Json text = {{"model_type", "qwen3_5_text"},
                     {"hidden_size", d},
                     {"num_hidden_layers", types.size()},
                     {"intermediate_size", width},
                     {"num_attention_heads", heads},
                     {"num_key_value_heads", kvHeads},
                     {"head_dim", headDim},
                     {"rms_norm_eps", 1e-6},
                     {"vocab_size", vocab},
                     {"linear_num_key_heads", keyHeads},
                     {"linear_num_value_heads", valueHeads},
                     {"linear_key_head_dim", keyDim},
                     {"linear_value_head_dim", valueDim},
                     {"linear_conv_kernel_dim", kernel},
                     {"full_attention_interval", 4},
                     {"layer_types", types},
                     {"rope_parameters",
                      {{"rope_type", "default"},
                       {"rope_theta", 10000000},
                       {"partial_rotary_factor", 0.25},
                       {"mrope_section", {11, 11, 10}},
                       {"mrope_interleaved", true}}},
                     {"eos_token_id", kTinyTurnEnd}};
  // By now every linear module has been written, so the overrides are complete. The same block is
  // stored under both keys.
  return {{"model_type", "qwen3_5"}, {"tie_word_embeddings", false}, {"text_config", text},
          {"quantization", b.quantization()}, {"quantization_config", b.quantization()}};
}

Json writeGemma(Builder& b) {
  const std::int64_t d = 128, heads = 2, kvHeads = 1, slidingDim = 64, fullDim = 128, width = 128, perLayer = 64,
                     vocab = 320, shared = 2;
  // The last two layers write no keys or values of their own. Both of their types, sliding and
  // full, already occur among the first three, so each has an earlier layer of its kind.
  const std::vector<std::string> types{"sliding_attention", "full_attention", "sliding_attention",
                                       "sliding_attention", "full_attention"};
  const auto layers = static_cast<std::int64_t>(types.size());
  const std::string m = "language_model.model.";
  b.linear(m + "embed_tokens", vocab, d, Quant{64, 4}, 0.1f);
  // Each vocabulary row holds one 64-wide slice per layer, 5·64 = 320 values in all.
  b.linear(m + "embed_tokens_per_layer", vocab, layers * perLayer, Quant{64, 4}, 0.1f);
  b.linear(m + "per_layer_model_projection", layers * perLayer, d);
  b.norm(m + "per_layer_projection_norm.weight", perLayer);
  b.norm(m + "norm.weight", d);
  for (std::int64_t i = 0; i < layers; ++i) {
    const std::string p = m + "layers." + std::to_string(i) + ".";
    const bool full = types[static_cast<std::size_t>(i)] == "full_attention";
    // The head size follows the layer type, so q_proj is 2·64 = 128 wide in sliding layers and
    // 2·128 = 256 in full ones.
    const std::int64_t dim = full ? fullDim : slidingDim;
    for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                             "post_feedforward_layernorm", "post_per_layer_input_norm"}) {
      b.norm(p + norm + ".weight", d);
    }
    b.linear(p + "self_attn.q_proj", heads * dim, d);
    b.norm(p + "self_attn.q_norm.weight", dim);
    // With 5 layers and 2 shared, layers 0 to 2 get key and value tensors and layers 3 and 4 do
    // not.
    if (i < layers - shared) {
      b.linear(p + "self_attn.k_proj", kvHeads * dim, d);
      b.linear(p + "self_attn.v_proj", kvHeads * dim, d);
      b.norm(p + "self_attn.k_norm.weight", dim);
    }
    b.linear(p + "self_attn.o_proj", d, heads * dim);
    // The sharing layers have an MLP of 256 instead of 128, as use_double_wide_mlp in the config
    // announces.
    const std::int64_t mlpWidth = i >= layers - shared ? 2 * width : width;
    b.linear(p + "mlp.gate_proj", mlpWidth, d);
    b.linear(p + "mlp.up_proj", mlpWidth, d);
    b.linear(p + "mlp.down_proj", d, mlpWidth);
    b.linear(p + "per_layer_input_gate", perLayer, d);
    b.linear(p + "per_layer_projection", d, perLayer);
    b.writer.addFloats(p + "layer_scalar", DType::BF16, {1}, b.normal(1, 0.1f, 0.8f));
  }
  b.writer.addFloats("audio_tower.layers.0.weight", DType::F32, {2}, {1, 2});
  // This extra tensor carries a text layer's prefix, so it cannot be told apart from needed
  // weights by the prefix alone.
  b.writer.addFloats(m + "layers.0.self_attn.rotary_emb.inv_freq", DType::F32, {2}, {1, 2});

  // Embeddings are tied, which is why no lm_head tensor was written. The window of 8 is small
  // enough for short test prompts to overrun it.
  const Json text = {{"model_type", "gemma4_text"},
                     {"hidden_size", d},
                     {"num_hidden_layers", layers},
                     {"intermediate_size", width},
                     {"num_attention_heads", heads},
                     {"num_key_value_heads", kvHeads},
                     {"head_dim", slidingDim},
                     {"global_head_dim", fullDim},
                     {"num_kv_shared_layers", shared},
                     {"hidden_size_per_layer_input", perLayer},
                     {"vocab_size_per_layer_input", vocab},
                     {"vocab_size", vocab},
                     {"rms_norm_eps", 1e-6},
                     {"sliding_window", 8},
                     {"layer_types", types},
                     {"rope_parameters",
                      {{"sliding_attention", {{"rope_type", "default"}, {"rope_theta", 10000.0}}},
                       {"full_attention",
                        {{"rope_type", "proportional"}, {"partial_rotary_factor", 0.25}, {"rope_theta", 1000000.0}}}}},
                     {"final_logit_softcapping", 30.0},
                     {"use_double_wide_mlp", true},
                     {"attention_k_eq_v", false},
                     {"enable_moe_block", false},
                     {"tie_word_embeddings", true}};
  // The end tokens form a list at the top level here, while the Qwen config has a single one
  // inside text_config.
  return {{"model_type", "gemma4"}, {"vocab_size", vocab}, {"eos_token_id", {kTinyEndOfText, kTinyTurnEnd}},
          {"text_config", text}, {"quantization", b.quantization()}};
}

// The GPT-2 byte-to-character table of byte-level BPE: printable bytes
// stand for themselves, the others for characters from U+0100 on.
std::string byteCharacter(int byte, int& next) {
  // Leaves out the control bytes, the space, 0x7F to 0xA0 and 0xAD.
  const bool printable = (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
  // The counter moves only for unprintable bytes, so the caller must go through the bytes in
  // ascending order, starting from 256. Byte 0 becomes U+0100 and the space, 32 steps later,
  // U+0120.
  const int code = printable ? byte : next++;
  std::string utf8;
  if (code < 0x80) {
    utf8 += static_cast<char>(code);
  } else {
    // Two UTF-8 bytes are enough, as the 68 remapped bytes end at U+0143. U+0120 is encoded as C4
    // A0.
    utf8 += static_cast<char>(0xC0 | (code >> 6));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  }
  return utf8;
}

// With no merges, ordinary text becomes one token per byte and the id equals the byte value:
// "Hello" gives 72, 101, 108, 108, 111.
void writeTokenizer(const std::filesystem::path& folder) {
  Json vocab = Json::object();
  int next = 256;
  for (int byte = 0; byte < 256; ++byte) vocab[byteCharacter(byte, next)] = byte;
  Json added = Json::array();
  const char* specials[] = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
  // The array order fixes the ids at 256, 257 and 258, right after the bytes. The token constants
  // used in the configs and tests must agree with it.
  for (int i = 0; i < 3; ++i) {
    added.push_back({{"id", 256 + i}, {"content", specials[i]}, {"special", true}, {"single_word", false},
                     {"lstrip", false}, {"rstrip", false}, {"normalized", false}});
  }
  const Json data = {{"version", "1.0"},
                     {"added_tokens", added},
                     {"normalizer", nullptr},
                     {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
                     {"post_processor", nullptr},
                     {"decoder", {{"type", "ByteLevel"}}},
                     {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}}};
  // The template adds the empty think block only when enable_thinking is passed and false; leaving
  // it undefined ends the prompt after the assistant line.
  const Json config = {
      {"eos_token", "<|im_end|>"},
      {"pad_token", "<|endoftext|>"},
      {"bos_token", nullptr},
      {"clean_up_tokenization_spaces", false},
      {"chat_template",
       "{% for m in messages %}<|im_start|>{{ m.role }}\n{{ m.content }}<|im_end|>\n{% endfor %}"
       "{% if add_generation_prompt %}<|im_start|>assistant\n"
       "{% if enable_thinking is defined and not enable_thinking %}<think>\n\n</think>\n\n{% endif %}{% endif %}"}};
  writeFile(folder / "tokenizer.json", data.dump());
  writeFile(folder / "tokenizer_config.json", config.dump());
}

}  // namespace

std::string architectureName(TinyArchitecture architecture) {
  return architecture == TinyArchitecture::Qwen35 ? "Qwen35" : "Gemma4";
}

nlohmann::json writeTinyModel(TinyArchitecture architecture, const std::filesystem::path& folder, std::uint64_t seed) {
  Builder builder(seed);
  // This call also fills the builder's writer, so it must come before the tensors are saved.
  const Json config = architecture == TinyArchitecture::Qwen35 ? writeQwen(builder) : writeGemma(builder);
  // Output streams do not create missing folders, so this precedes the writes.
  std::filesystem::create_directories(folder);
  builder.writer.write(folder / "model.safetensors");
  writeFile(folder / "config.json", config.dump(2));
  writeTokenizer(folder);
  return config;
}

// The folder must already hold both tokenizer files. Tests also pass this function to the runtime
// as its tokenizer loader.
std::shared_ptr<const Tokenizer> loadTinyTokenizer(const std::filesystem::path& folder) {
  return makePretrainedTokenizer(readTokenizerConfig(folder).value(), readTokenizerData(folder));
}

}  // namespace tovrin::lm::testing
