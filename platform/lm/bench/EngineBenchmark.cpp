// Speed of the CPU engine on synthetic models with the real shapes of
// Gemma 4 E2B and Qwen3.5 9B (random 4-bit weights made in memory).
//
// Prints prompt and decoding tokens/s, and beside the decoding speed the
// limit this machine's memory bandwidth sets: the bytes of weights one
// decoding step reads over the measured read bandwidth.
//
// Usage: LMEngineBenchmark [gemma] [qwen] [prompt=N]   (default: both, 512)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/HalfFloat.h"
#include "engine/LanguageModel.h"
#include "engine/MemoryLedger.h"
#include "engine/ModelFactory.h"
#include "engine/Safetensors.h"
#include "engine/ThreadPool.h"

namespace {

using namespace tovrin::lm::engine;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills bytes with a fast generator, in parallel.
void fillRandom(std::vector<std::byte>& bytes, std::uint64_t seed, ThreadPool& pool) {
  const std::size_t words = bytes.size() / 8;
  pool.parallelFor(words, 1 << 16, [&](std::size_t begin, std::size_t end) {
    std::uint64_t state = seed ^ (begin * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = begin; i < end; ++i) {
      state += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      std::memcpy(bytes.data() + 8 * i, &z, 8);
    }
  });
}

// Tensors made in memory in the MLX layout.
class SyntheticWeights {
 public:
  explicit SyntheticWeights(ThreadPool& pool) : pool_(pool) {}

  // Random 4-bit codes; scale and bias keep each weight's spread near 1/√in.
  void quantized(const std::string& module, std::int64_t out, std::int64_t in) {
    auto codes = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(out * in / 2));
    fillRandom(*codes, ++seed_, pool_);
    const float scale = 1.0f / (4.6f * std::sqrt(static_cast<float>(in)));
    const std::int64_t groups = out * (in / 64);
    add(module + ".weight", DType::U32, {out, in / 8}, codes);
    add(module + ".scales", DType::BF16, {out, in / 64}, constant(groups, scale));
    add(module + ".biases", DType::BF16, {out, in / 64}, constant(groups, -7.5f * scale));
  }
  void floats(const std::string& name, std::vector<std::int64_t> shape, float value) {
    std::int64_t count = 1;
    for (std::int64_t extent : shape) count *= extent;
    add(name, DType::BF16, std::move(shape), constant(count, value));
  }

  TensorStore store;

 private:
  static std::shared_ptr<std::vector<std::byte>> constant(std::int64_t count, float value) {
    auto bytes = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(count * 2));
    const std::uint16_t bits = floatToBf16(value);
    for (std::int64_t i = 0; i < count; ++i) std::memcpy(bytes->data() + 2 * i, &bits, 2);
    return bytes;
  }
  void add(const std::string& name, DType dtype, std::vector<std::int64_t> shape,
           const std::shared_ptr<std::vector<std::byte>>& bytes) {
    TensorView view{dtype, std::move(shape), std::span<const std::byte>(bytes->data(), bytes->size())};
    store.add(name, std::move(view), bytes);
  }

  ThreadPool& pool_;
  std::uint64_t seed_ = 1;
};

const std::string kModel = "language_model.model.";

Json qwen9b(SyntheticWeights& w) {
  const std::int64_t d = 4096, layers = 32, width = 12288, heads = 16, kvHeads = 4, headDim = 256, vocab = 248320;
  const std::int64_t keyHeads = 16, valueHeads = 32, keyDim = 128, valueDim = 128, kernel = 4;
  const std::int64_t convWidth = 2 * keyHeads * keyDim + valueHeads * valueDim;
  w.quantized(kModel + "embed_tokens", vocab, d);
  w.quantized("language_model.lm_head", vocab, d);
  w.floats(kModel + "norm.weight", {d}, 1.0f);
  for (std::int64_t i = 0; i < layers; ++i) {
    const std::string p = kModel + "layers." + std::to_string(i) + ".";
    w.floats(p + "input_layernorm.weight", {d}, 1.0f);
    w.floats(p + "post_attention_layernorm.weight", {d}, 1.0f);
    if ((i + 1) % 4 == 0) {
      w.quantized(p + "self_attn.q_proj", 2 * heads * headDim, d);
      w.quantized(p + "self_attn.k_proj", kvHeads * headDim, d);
      w.quantized(p + "self_attn.v_proj", kvHeads * headDim, d);
      w.quantized(p + "self_attn.o_proj", d, heads * headDim);
      w.floats(p + "self_attn.q_norm.weight", {headDim}, 1.0f);
      w.floats(p + "self_attn.k_norm.weight", {headDim}, 1.0f);
    } else {
      const std::string a = p + "linear_attn.";
      w.quantized(a + "in_proj_qkv", convWidth, d);
      w.quantized(a + "in_proj_z", valueHeads * valueDim, d);
      w.quantized(a + "in_proj_b", valueHeads, d);
      w.quantized(a + "in_proj_a", valueHeads, d);
      w.quantized(a + "out_proj", d, valueHeads * valueDim);
      w.floats(a + "conv1d.weight", {convWidth, kernel, 1}, 0.25f);
      w.floats(a + "dt_bias", {valueHeads}, 0.0f);
      w.floats(a + "A_log", {valueHeads}, 0.0f);
      w.floats(a + "norm.weight", {valueDim}, 1.0f);
    }
    w.quantized(p + "mlp.gate_proj", width, d);
    w.quantized(p + "mlp.up_proj", width, d);
    w.quantized(p + "mlp.down_proj", d, width);
  }
  return {{"model_type", "qwen3_5"},
          {"quantization", {{"group_size", 64}, {"bits", 4}}},
          {"text_config",
           {{"hidden_size", d}, {"num_hidden_layers", layers}, {"intermediate_size", width},
            {"num_attention_heads", heads}, {"num_key_value_heads", kvHeads}, {"head_dim", headDim},
            {"vocab_size", vocab}, {"linear_num_key_heads", keyHeads}, {"linear_num_value_heads", valueHeads},
            {"linear_key_head_dim", keyDim}, {"linear_value_head_dim", valueDim}, {"linear_conv_kernel_dim", kernel},
            {"full_attention_interval", 4},
            {"rope_parameters", {{"rope_type", "default"}, {"rope_theta", 10000000}, {"partial_rotary_factor", 0.25}}}}}};
}

Json gemmaE2b(SyntheticWeights& w) {
  const std::int64_t d = 1536, layers = 35, width = 6144, heads = 8, perLayer = 256, vocab = 262144, shared = 20;
  w.quantized(kModel + "embed_tokens", vocab, d);
  w.quantized(kModel + "embed_tokens_per_layer", vocab, layers * perLayer);
  w.quantized(kModel + "per_layer_model_projection", layers * perLayer, d);
  w.floats(kModel + "per_layer_projection_norm.weight", {perLayer}, 1.0f);
  w.floats(kModel + "norm.weight", {d}, 1.0f);
  for (std::int64_t i = 0; i < layers; ++i) {
    const std::string p = kModel + "layers." + std::to_string(i) + ".";
    const bool full = (i + 1) % 5 == 0;
    const std::int64_t dim = full ? 512 : 256;
    for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                             "post_feedforward_layernorm", "post_per_layer_input_norm"}) {
      w.floats(p + norm + ".weight", {d}, 1.0f);
    }
    w.quantized(p + "self_attn.q_proj", heads * dim, d);
    w.floats(p + "self_attn.q_norm.weight", {dim}, 1.0f);
    if (i < layers - shared) {
      w.quantized(p + "self_attn.k_proj", dim, d);
      w.quantized(p + "self_attn.v_proj", dim, d);
      w.floats(p + "self_attn.k_norm.weight", {dim}, 1.0f);
    }
    w.quantized(p + "self_attn.o_proj", d, heads * dim);
    const std::int64_t mlp = i >= layers - shared ? 2 * width : width;
    w.quantized(p + "mlp.gate_proj", mlp, d);
    w.quantized(p + "mlp.up_proj", mlp, d);
    w.quantized(p + "mlp.down_proj", d, mlp);
    w.quantized(p + "per_layer_input_gate", perLayer, d);
    w.quantized(p + "per_layer_projection", d, perLayer);
    w.floats(p + "layer_scalar", {1}, 1.0f);
  }
  return {{"model_type", "gemma4"},
          {"quantization", {{"group_size", 64}, {"bits", 4}}},
          {"text_config",
           {{"hidden_size", d}, {"num_hidden_layers", layers}, {"intermediate_size", width},
            {"num_attention_heads", heads}, {"num_key_value_heads", 1}, {"head_dim", 256}, {"global_head_dim", 512},
            {"num_kv_shared_layers", shared}, {"hidden_size_per_layer_input", perLayer}, {"vocab_size", vocab},
            {"sliding_window", 512}, {"final_logit_softcapping", 30.0}, {"use_double_wide_mlp", true}}}};
}

// Reads a buffer larger than any cache with every thread, to measure the
// read bandwidth of main memory.
class BandwidthProbe {
 public:
  explicit BandwidthProbe(ThreadPool& pool) : pool_(pool), buffer_(std::size_t{2} << 30) { fillRandom(buffer_, 99, pool); }

  // Bytes per second of one pass: blocks of 8 MiB, each read start to end
  // by one thread.
  double measure() {
    constexpr std::size_t kBlockWords = std::size_t{1} << 20;
    const std::size_t blocks = buffer_.size() / 8 / kBlockWords;
    std::vector<std::uint64_t> sums(blocks, 0);
    const auto start = Clock::now();
    pool_.parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t block = begin; block < end; ++block) {
        const auto* data = reinterpret_cast<const std::uint64_t*>(buffer_.data()) + block * kBlockWords;
        std::uint64_t lanes[8] = {};
        for (std::size_t i = 0; i < kBlockWords; i += 8) {
          for (int lane = 0; lane < 8; ++lane) lanes[lane] += data[i + lane];
        }
        for (std::uint64_t lane : lanes) sums[block] += lane;
      }
    });
    const double seconds = secondsSince(start);
    if (sums[0] == 42) std::printf(" ");  // keeps the reads
    return static_cast<double>(buffer_.size()) / seconds;
  }

 private:
  ThreadPool& pool_;
  std::vector<std::byte> buffer_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void run(const char* name, Json (*build)(SyntheticWeights&), int kPrompt, ThreadPool& pool) {
  MemoryLedger ledger;
  SyntheticWeights weights(pool);
  const auto buildStart = Clock::now();
  const Json config = build(weights);
  const std::unique_ptr<LanguageModel> model = buildModel(config, std::move(weights.store), ledger, pool);
  std::printf("%s: %.2f GB of weights made in %.1f s\n", name, static_cast<double>(ledger.activeBytes()) / 1e9,
              secondsSince(buildStart));

  constexpr int kDecode = 16;
  std::mt19937 random(5);
  std::vector<std::int32_t> prompt(kPrompt);
  for (auto& token : prompt) token = static_cast<std::int32_t>(random() % 1000);
  const auto state = model->newState(kPrompt + kDecode + 1);
  std::vector<float> logits(static_cast<std::size_t>(model->vocabSize()));

  // In steps of 512 tokens, as generation does.
  const auto prefillStart = Clock::now();
  for (std::size_t start = 0; start < prompt.size(); start += 512) {
    const std::size_t count = std::min<std::size_t>(512, prompt.size() - start);
    model->forward(std::span<const std::int32_t>(prompt).subspan(start, count), *state,
                   start + count == prompt.size() ? logits.data() : nullptr);
  }
  const double prefillSeconds = secondsSince(prefillStart);
  const double bytesPerToken = static_cast<double>(model->weightBytesPerToken());

  // The machine may be shared, and what its neighbours take changes from
  // second to second: the bandwidth is measured right before every step,
  // and each step is set against its own measurement.
  BandwidthProbe probe(pool);
  std::vector<double> steps, bandwidths, ratios;
  for (int i = 0; i < kDecode; ++i) {
    const auto token = static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    bandwidths.push_back(std::max(probe.measure(), probe.measure()));
    const auto stepStart = Clock::now();
    model->forward(std::span<const std::int32_t>(&token, 1), *state, logits.data());
    steps.push_back(secondsSince(stepStart));
    ratios.push_back(steps.back() / (bytesPerToken / bandwidths.back()));
  }
  const double decodeSeconds = median(steps);
  const double bandwidth = median(bandwidths);
  const double limitSeconds = bytesPerToken / bandwidth;
  // 4-bit codes with a bfloat16 scale and bias per 64 weights: 0.5625 bytes
  // a weight, two floating-point operations per weight and token.
  const double flops = 2.0 * (bytesPerToken - static_cast<double>(model->outputHeadBytes())) / 0.5625 * kPrompt;
  std::printf("  prompt: %.1f tokens/s (%d tokens in %.2f s): %.0f GFLOP/s, weights streamed at %.2f GB/s\n",
              kPrompt / prefillSeconds, kPrompt, prefillSeconds, flops / prefillSeconds / 1e9,
              bytesPerToken / prefillSeconds / 1e9);
  std::printf("  decode: %.2f tokens/s (median of %d steps: %.1f ms/token)\n", 1.0 / decodeSeconds, kDecode,
              decodeSeconds * 1e3);
  std::printf("  bandwidth limit: %.2f tokens/s (%.2f GB of weights per token at %.1f GB/s)\n", 1.0 / limitSeconds,
              bytesPerToken / 1e9, bandwidth / 1e9);
  std::printf("  decode at %.2fx the limit (median over the steps, each against the bandwidth measured before it)\n",
              median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  ThreadPool& pool = ThreadPool::shared();
  std::printf("threads: %u\n", pool.size());
  int prompt = 512;
  bool gemma = false;
  bool qwen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    gemma |= argument == "gemma";
    qwen |= argument == "qwen";
    if (argument.starts_with("prompt=")) prompt = std::max(1, std::stoi(argument.substr(7)));
  }
  if (!gemma && !qwen) gemma = qwen = true;
  if (gemma) run("Gemma 4 E2B (synthetic, 4-bit)", gemmaE2b, prompt, pool);
  if (qwen) run("Qwen3.5 9B (synthetic, 4-bit)", qwen9b, prompt, pool);
  return 0;
}
