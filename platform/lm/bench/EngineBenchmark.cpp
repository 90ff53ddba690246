// Speed of the CPU engine on synthetic models with the real shapes of
// Gemma 4 E2B and Qwen3.5 9B (random 4-bit weights made in memory).
//
// Prints prompt and decoding tokens/s, each beside the limit this machine
// sets. Prompt processing is compute-bound: its arithmetic is set against
// the single-precision FMA throughput of all cores, measured right before
// and after it by a small kernel of the benchmark's own, as wide as the
// kernel table in use. Decoding is bound by memory: against the bytes of
// weights one step reads over the read bandwidth of the memory they lie in,
// measured by reading those very bytes. For comparison it also reads a
// buffer of its own, allocated after the weights: on a virtual machine
// memory allocated at different times can differ in speed by half. Beside
// decoding stands how much of a thread's time its arithmetic needs.
//
// Usage: LMEngineBenchmark [gemma] [qwen] [prompt=N] [decode=N] [kernels=portable|avx2|avx512]
// (default: both models, 512 prompt tokens, 16 decoding steps, the best table
// for this processor; more steps give a profiler enough of decoding to see)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "FmaPeak.h"
#include "engine/HalfFloat.h"
#include "engine/Kernels.h"
#include "engine/LanguageModel.h"
#include "engine/MemoryLedger.h"
#include "engine/ModelFactory.h"
#include "engine/Safetensors.h"
#include "foundation/ThreadPool.h"

namespace {

using namespace tovrin::lm::engine;
using tovrin::ThreadPool;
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

  // How much of a matrix a decoding step reads.
  enum class Read { Whole, OneRow };

  // Random 4-bit codes; scale and bias keep each weight's spread near 1/√in.
  void quantized(const std::string& module, std::int64_t out, std::int64_t in, Read read = Read::Whole) {
    auto codes = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(out * in / 2));
    fillRandom(*codes, ++seed_, pool_);
    const float scale = 1.0f / (4.6f * std::sqrt(static_cast<float>(in)));
    const std::int64_t groups = out * (in / 64);
    for (const auto& [suffix, dtype, shape, bytes] :
         {std::tuple{".weight", DType::U32, std::vector<std::int64_t>{out, in / 8}, codes},
          std::tuple{".scales", DType::BF16, std::vector<std::int64_t>{out, in / 64}, constant(groups, scale)},
          std::tuple{".biases", DType::BF16, std::vector<std::int64_t>{out, in / 64},
                     constant(groups, -7.5f * scale)}}) {
      add(module + suffix, dtype, shape, bytes);
      if (read == Read::Whole) stepReads.emplace_back(bytes->data(), bytes->size());
    }
  }
  void floats(const std::string& name, std::vector<std::int64_t> shape, float value) {
    std::int64_t count = 1;
    for (std::int64_t extent : shape) count *= extent;
    add(name, DType::BF16, std::move(shape), constant(count, value));
  }

  TensorStore store;
  // The bytes of the matrices every decoding step reads whole.
  std::vector<std::span<const std::byte>> stepReads;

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
  w.quantized(kModel + "embed_tokens", vocab, d, SyntheticWeights::Read::OneRow);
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
  w.quantized(kModel + "embed_tokens_per_layer", vocab, layers * perLayer, SyntheticWeights::Read::OneRow);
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

// The read bandwidth of main memory, by plain sequential reads with every
// thread, of the bytes a decoding step's weights occupy and of a buffer of
// the probe's own. On a virtual machine the two can differ by half (the
// speed of memory depends on where the host placed its pages, and a buffer
// allocated before the weights reads as slowly as they do); the weights are
// what a step reads.
class BandwidthProbe {
 public:
  BandwidthProbe(ThreadPool& pool, const std::vector<std::span<const std::byte>>& weights)
      : pool_(pool), weights_(pieces(weights)), buffer_(std::size_t{1} << 30) {
    fillRandom(buffer_, 99, pool);
    bufferPieces_ = pieces({std::span<const std::byte>(buffer_)});
  }

  struct Bandwidths {
    double weights;  // bytes per second
    double buffer;
  };

  // One pass over the weights, then one over the buffer, which is larger
  // than the caches: the weights are left as cold as a step finds them
  // after its predecessor.
  Bandwidths measure() {
    Bandwidths result{};
    for (const auto& [pieces, bandwidth] :
         {std::pair{&weights_, &result.weights}, std::pair{&bufferPieces_, &result.buffer}}) {
      std::size_t bytes = 0;
      for (const auto& piece : *pieces) bytes += piece.size();
      const auto start = Clock::now();
      read(*pieces);
      *bandwidth = static_cast<double>(bytes) / secondsSince(start);
    }
    return result;
  }

 private:
  // Regions cut into pieces of at most 1 MiB, each read start to end by one
  // thread.
  static std::vector<std::span<const std::byte>> pieces(const std::vector<std::span<const std::byte>>& regions) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<std::span<const std::byte>> result;
    for (const auto& region : regions) {
      for (std::size_t offset = 0; offset < region.size(); offset += kPiece) {
        result.push_back(region.subspan(offset, std::min(kPiece, region.size() - offset)));
      }
    }
    return result;
  }

  // Every thread takes the next piece until none is left: pieces of very
  // different sizes handed out in fixed shares would leave threads idle at
  // the end, and the bandwidth would read low.
  void read(const std::vector<std::span<const std::byte>>& pieces) {
    std::atomic<std::size_t> next{0};
    pool_.parallelFor(pool_.size(), 1, [&](std::size_t, std::size_t) {
      std::uint64_t lanes[8] = {};
      for (std::size_t p; (p = next.fetch_add(1)) < pieces.size();) {
        const std::byte* data = pieces[p].data();
        // Pieces are whole numbers of 64-byte lines but for a few bytes at
        // the end of a tensor, which the sum leaves out.
        for (std::size_t i = 0; i + 64 <= pieces[p].size(); i += 64) {
          for (int lane = 0; lane < 8; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, data + i + 8 * lane, 8);
            lanes[lane] += word;
          }
        }
      }
      std::uint64_t sum = 0;
      for (std::uint64_t lane : lanes) sum += lane;
      sink_ += sum;  // keeps the reads
    });
  }

  ThreadPool& pool_;
  std::vector<std::span<const std::byte>> weights_;
  std::vector<std::byte> buffer_;
  std::vector<std::span<const std::byte>> bufferPieces_;
  std::atomic<std::uint64_t> sink_{0};
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// How fast one thread's 4-bit row products read weights that are already
// in its second-level cache (512 rows of 1,536), in bytes per second. In
// decoding each thread reads its share of the bandwidth: the closer that
// share comes to this rate, the more the arithmetic sets the pace rather
// than the memory, and the more a core's lost cycles show in the ratio.
double cachedProductRate() {
  constexpr std::int64_t kRows = 512, kCols = 1536, kGroups = kCols / 64;
  std::vector<std::byte> codes(kRows * kCols / 2);
  std::vector<std::uint16_t> scales(kRows * kGroups, floatToBf16(0.01f)), biases(kRows * kGroups, floatToBf16(-0.08f));
  std::mt19937 random(7);
  for (std::byte& code : codes) code = static_cast<std::byte>(random());
  std::vector<float> x(kCols);
  for (float& value : x) value = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
  const KernelTable& table = kernels();
  std::vector<float> prepared(kCols), sums(kGroups, 0.0f);
  table.prepareInput(x.data(), kCols, 0, kCols, 4, prepared.data());
  for (std::int64_t j = 0; j < kCols; ++j) sums[static_cast<std::size_t>(j / 64)] += x[static_cast<std::size_t>(j)];
  std::vector<float> out(kRows);
  double best = 1e9;
  for (int pass = 0; pass < 500; ++pass) {
    const auto start = Clock::now();
    for (std::int64_t r = 0; r < kRows; r += kDotRows) {
      const QuantizedRow first{codes.data() + r * kCols / 2, reinterpret_cast<const std::byte*>(&scales[r * kGroups]),
                               reinterpret_cast<const std::byte*>(&biases[r * kGroups]), ScaleFormat::BF16, kCols, 4,
                               64};
      table.dotQuantized(first, kDotRows, prepared.data(), sums.data(), out.data() + r);
    }
    best = std::min(best, secondsSince(start));
  }
  return static_cast<double>(codes.size() + 2 * scales.size() * sizeof(std::uint16_t)) / best;
}

// The kernel tables this processor runs, by name, the best last.
std::vector<std::pair<std::string, const KernelTable*>> tables() {
  std::vector<std::pair<std::string, const KernelTable*>> result{{"portable", &portableKernels()}};
  if (const KernelTable* table = avx2Kernels()) result.emplace_back("avx2", table);
  if (const KernelTable* table = avx512Kernels()) result.emplace_back("avx512", table);
  return result;
}

void run(const char* name, Json (*build)(SyntheticWeights&), int kPrompt, int kDecode, int lanes, double productRate,
         ThreadPool& pool) {
  MemoryLedger ledger;
  SyntheticWeights weights(pool);
  const auto buildStart = Clock::now();
  const Json config = build(weights);
  BandwidthProbe probe(pool, weights.stepReads);
  const std::unique_ptr<LanguageModel> model = buildModel(config, std::move(weights.store), ledger, pool);
  std::printf("%s: %.2f GB of weights made in %.1f s\n", name, static_cast<double>(ledger.activeBytes()) / 1e9,
              secondsSince(buildStart));

  std::mt19937 random(5);
  std::vector<std::int32_t> prompt(kPrompt);
  for (auto& token : prompt) token = static_cast<std::int32_t>(random() % 1000);
  const auto state = model->newState(kPrompt + kDecode + 1);
  std::vector<float> logits(static_cast<std::size_t>(model->vocabSize()));

  // In steps of 512 tokens, as generation does.
  const double peakBefore = tovrin::bench::measureFmaPeak(pool, lanes);
  const auto prefillStart = Clock::now();
  for (std::size_t start = 0; start < prompt.size(); start += 512) {
    const std::size_t count = std::min<std::size_t>(512, prompt.size() - start);
    model->forward(std::span<const std::int32_t>(prompt).subspan(start, count), *state,
                   start + count == prompt.size() ? logits.data() : nullptr);
  }
  const double prefillSeconds = secondsSince(prefillStart);
  const double peak = std::max(peakBefore, tovrin::bench::measureFmaPeak(pool, lanes));
  const double bytesPerToken = static_cast<double>(model->weightBytesPerToken());

  // The machine may be shared, and what its neighbours take changes from
  // second to second: the bandwidth is measured right before every step,
  // and each step is set against its own measurement.
  std::vector<double> steps, weightBandwidths, bufferBandwidths, ratios, bufferRatios;
  for (int i = 0; i < kDecode; ++i) {
    const auto token = static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    const BandwidthProbe::Bandwidths bandwidth = probe.measure();
    const auto stepStart = Clock::now();
    model->forward(std::span<const std::int32_t>(&token, 1), *state, logits.data());
    steps.push_back(secondsSince(stepStart));
    weightBandwidths.push_back(bandwidth.weights);
    bufferBandwidths.push_back(bandwidth.buffer);
    ratios.push_back(steps.back() * bandwidth.weights / bytesPerToken);
    bufferRatios.push_back(steps.back() * bandwidth.buffer / bytesPerToken);
  }
  const double decodeSeconds = median(steps);
  const double bandwidth = median(weightBandwidths);
  const double limitSeconds = bytesPerToken / bandwidth;
  // 4-bit codes with a bfloat16 scale and bias per 64 weights: 0.5625 bytes
  // a weight, two floating-point operations per weight and token.
  const double flops = 2.0 * (bytesPerToken - static_cast<double>(model->outputHeadBytes())) / 0.5625 * kPrompt;
  std::printf("  prompt: %.1f tokens/s (%d tokens in %.2f s): %.0f GFLOP/s, weights streamed at %.2f GB/s\n",
              kPrompt / prefillSeconds, kPrompt, prefillSeconds, flops / prefillSeconds / 1e9,
              bytesPerToken / prefillSeconds / 1e9);
  std::printf("  FMA peak: %.0f GFLOP/s (%d-float FMAs on all threads; the better of before and after the prompt)\n",
              peak / 1e9, lanes);
  std::printf("  prompt at %.0f%% of the FMA peak\n", 100.0 * flops / prefillSeconds / peak);
  std::printf("  decode: %.2f tokens/s (median of %d steps: %.1f ms/token)\n", 1.0 / decodeSeconds, kDecode,
              decodeSeconds * 1e3);
  std::printf("  bandwidth limit: %.2f tokens/s (%.2f GB of weights per token, read at %.1f GB/s where they lie)\n",
              1.0 / limitSeconds, bytesPerToken / 1e9, bandwidth / 1e9);
  std::printf("  decode at %.2fx the limit (the median over the steps, each against the bandwidth measured before it)\n",
              median(ratios));
  std::printf("  (a buffer of the benchmark's own reads at %.1f GB/s: decode at %.2fx that)\n",
              median(bufferBandwidths) / 1e9, median(bufferRatios));
  std::printf("  a thread's share of the bandwidth: %.1f GB/s, %.0f%% of what its 4-bit products read in the cache\n",
              bandwidth / pool.size() / 1e9, 100.0 * bandwidth / pool.size() / productRate);
}

}  // namespace

int main(int argc, char** argv) {
  ThreadPool& pool = ThreadPool::shared();
  int prompt = 512;
  int decode = 16;
  bool gemma = false;
  bool qwen = false;
  const auto available = tables();
  std::string tableName = available.back().first;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    gemma |= argument == "gemma";
    qwen |= argument == "qwen";
    if (argument.starts_with("prompt=")) prompt = std::max(1, std::stoi(argument.substr(7)));
    if (argument.starts_with("decode=")) decode = std::max(1, std::stoi(argument.substr(7)));
    if (argument.starts_with("kernels=")) tableName = argument.substr(8);
  }
  if (!gemma && !qwen) gemma = qwen = true;
  const auto chosen = std::find_if(available.begin(), available.end(),
                                   [&](const auto& entry) { return entry.first == tableName; });
  if (chosen == available.end()) {
    std::fprintf(stderr, "This processor has no kernel table \"%s\"; it has:", tableName.c_str());
    for (const auto& entry : available) std::fprintf(stderr, " %s", entry.first.c_str());
    std::fprintf(stderr, "\n");
    return 1;
  }
  const KernelOverride table(*chosen->second);
  std::printf("threads: %u; kernel tables this processor runs:", pool.size());
  for (const auto& entry : available) std::printf(" %s", entry.first.c_str());
  std::printf("; in use: %s\n", tableName.c_str());
  const int lanes = tableName == "avx512" ? 16 : 8;
  // Every thread at once, each on weights of its own: on a shared machine
  // some cores run slower than others.
  std::vector<double> rates(pool.size());
  pool.parallelFor(rates.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) rates[i] = cachedProductRate();
  });
  const double productRate = median(rates);
  std::printf("4-bit row products, weights in a thread's cache: %.1f GB/s per thread (the median of %zu threads at "
              "once; the slowest %.1f)\n",
              productRate / 1e9, rates.size(), *std::min_element(rates.begin(), rates.end()) / 1e9);
  if (gemma) run("Gemma 4 E2B (synthetic, 4-bit)", gemmaE2b, prompt, decode, lanes, productRate, pool);
  if (qwen) run("Qwen3.5 9B (synthetic, 4-bit)", qwen9b, prompt, decode, lanes, productRate, pool);
  return 0;
}
