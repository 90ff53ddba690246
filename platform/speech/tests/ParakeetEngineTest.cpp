// The Parakeet engine on tiny random models: agreement with an independent
// NumPy reference of the whole model, the portable kernels against the
// processor's, shape checks, cancellation and long audio.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "TemporaryFolder.h"
#include "TinyParakeet.h"
#include "foundation/Cancellation.h"
#include "foundation/ThreadPool.h"
#include "parakeet/Engine.h"
#include "parakeet/Kernels.h"
#include "parakeet/Linear.h"
#include "parakeet/Transducer.h"
#include "parakeet/Weights.h"

namespace tovrin::speech::parakeet {
namespace {

using Json = nlohmann::json;

// Speech-like test audio: a few gliding tones with noise, 16 kHz.
std::vector<float> testAudio(double seconds, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.7 * t);
    samples[i] = static_cast<float>(envelope * (0.3 * std::sin(2 * std::numbers::pi * (220 + 80 * t) * t) +
                                                0.1 * std::sin(2 * std::numbers::pi * 1250 * t))) +
                 noise(random);
  }
  return samples;
}

void writeNpy(const std::filesystem::path& file, const std::vector<std::int64_t>& shape, std::span<const float> values) {
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (";
  for (const std::int64_t extent : shape) header += std::to_string(extent) + ", ";
  header += "), }";
  // Magic, version, length, then the header padded to a multiple of 64.
  const std::size_t total = ((10 + header.size() + 1 + 63) / 64) * 64;
  header.append(total - 10 - header.size() - 1, ' ');
  header += '\n';
  std::ofstream out(file, std::ios::binary);
  out.write("\x93NUMPY\x01\x00", 8);
  const auto length = static_cast<std::uint16_t>(header.size());
  out.put(static_cast<char>(length & 0xFF));
  out.put(static_cast<char>(length >> 8));
  out << header;
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

Json runReference(const Checkpoint& checkpoint, std::span<const float> samples, const tovrin::testing::TemporaryFolder& folder) {
  for (const auto& [name, tensor] : checkpoint.tensors) writeNpy(folder / (name + ".npy"), tensor.shape, tensor.values);
  writeNpy(folder / "samples.npy", {static_cast<std::int64_t>(samples.size())}, samples);
  const Hyperparameters& h = checkpoint.hyperparameters;
  std::ofstream(folder / "hyperparameters.json") << Json{
      {"fftSize", h.fftSize}, {"windowSize", h.windowSize}, {"windowStride", h.windowStride},
      {"preemphasis", h.preemphasis}, {"logGuard", h.logGuard}, {"melBins", h.melBins},
      {"subsamplingFactor", h.subsamplingFactor}, {"layers", h.layers}, {"heads", h.heads},
      {"modelDim", h.modelDim}, {"predictionLayers", h.predictionLayers}, {"predictionHidden", h.predictionHidden},
      {"vocabularySize", h.vocabularySize}, {"durations", h.durations}, {"maxSymbolsPerStep", h.maxSymbolsPerStep}};
  const std::string command =
      "/usr/bin/python3 " TOVRIN_TEST_SOURCE_DIR "/tests/reference/parakeet_reference.py '" + folder.path().string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("could not start the reference");
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("the reference failed");
  return Json::parse(output);
}

// The portable kernels and every table this processor can run.
std::vector<const KernelTable*> everyKernelTable() {
  std::vector<const KernelTable*> tables{&portableKernels()};
  if (const KernelTable* t = avx2Kernels()) tables.push_back(t);
  if (const KernelTable* t = avx512Kernels()) tables.push_back(t);
  return tables;
}

// The largest difference relative to the reference's scale (at least 1).
double largestDifference(std::span<const float> actual, const std::vector<double>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  double scale = 1, largest = 0;
  for (const double v : expected) scale = std::max(scale, std::fabs(v));
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    largest = std::max(largest, std::fabs(actual[i] - expected[i]));
  }
  return largest / scale;
}

std::vector<double> flatten(const Json& rows) {
  std::vector<double> values;
  for (const Json& row : rows) {
    for (const Json& v : row) values.push_back(v.get<double>());
  }
  return values;
}

class ParakeetEngineTest : public ::testing::Test {
 protected:
  ThreadPool pool_{4};
};

TEST_F(ParakeetEngineTest, AgreesWithTheNumPyReference) {
  // Tolerances: features are computed in double precision and agree to
  // float rounding; the encoder and joint run in float32 against the
  // reference's float64, and agree within 1e-3 of the values' scale. The
  // decisions then agree exactly.
  struct Case {
    double seconds;
    std::uint64_t seed;
    int layers;
  };
  for (const Case& c : {Case{2.3, 1, 2}, Case{0.7, 2, 1}, Case{4.1, 3, 2}}) {
    Hyperparameters h = testing::tinyHyperparameters();
    h.layers = c.layers;
    const auto checkpoint = testing::makeTinyCheckpoint(h, c.seed);
    const std::vector<float> samples = testAudio(c.seconds, c.seed);
    const Engine engine(checkpoint, pool_);
    Engine::Trace trace;
    const AsrResult result = engine.transcribe(samples, {}, &trace);
    const tovrin::testing::TemporaryFolder folder;
    const Json reference = runReference(*checkpoint, samples, folder);

    EXPECT_LT(largestDifference(trace.features, flatten(reference["features"])), 1e-5) << c.seconds;
    EXPECT_LT(largestDifference(trace.encoded, flatten(reference["encoded"])), 1e-3) << c.seconds;
    const Json& logits = reference["logits"];
    ASSERT_EQ(trace.logits.size(), logits.size()) << c.seconds;
    for (std::size_t i = 0; i < logits.size(); ++i) {
      EXPECT_LT(largestDifference(trace.logits[i], logits[i].get<std::vector<double>>()), 1e-3) << i;
    }
    const Json& emissions = reference["emissions"];
    ASSERT_EQ(trace.emissions.size(), emissions.size()) << c.seconds;
    EXPECT_GT(emissions.size(), 0u);
    for (std::size_t i = 0; i < emissions.size(); ++i) {
      EXPECT_EQ(trace.emissions[i].token, emissions[i][0].get<int>()) << i;
      EXPECT_EQ(trace.emissions[i].frame, emissions[i][1].get<std::int64_t>()) << i;
      EXPECT_EQ(trace.emissions[i].duration, emissions[i][2].get<int>()) << i;
    }
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(samples.size()) / 16000);
    ASSERT_TRUE(result.tokenTimings);
    for (const TokenTiming& timing : *result.tokenTimings) {
      EXPECT_LE(timing.start, timing.end);
      EXPECT_LE(timing.end, 0.08 * (static_cast<double>(trace.encoded.size()) / h.modelDim) + 0.08 * 4);
    }
  }
}

TEST_F(ParakeetEngineTest, PortableAndProcessorKernelsGiveTheSameTranscription) {
  const KernelTable& best = kernels();
  if (&best == &portableKernels()) GTEST_SKIP() << "this processor has no faster kernels";
  const auto checkpoint = testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 4);
  const Engine engine(checkpoint, pool_);
  const std::vector<float> samples = testAudio(3.0, 4);
  Engine::Trace fast, portable;
  const AsrResult fastResult = engine.transcribe(samples, {}, &fast);
  AsrResult portableResult;
  {
    const KernelOverride useThe(portableKernels());
    portableResult = engine.transcribe(samples, {}, &portable);
  }
  std::vector<double> portableEncoded(portable.encoded.begin(), portable.encoded.end());
  EXPECT_LT(largestDifference(fast.encoded, portableEncoded), 1e-4);
  EXPECT_EQ(fastResult.text, portableResult.text);
  ASSERT_EQ(fast.emissions.size(), portable.emissions.size());
  for (std::size_t i = 0; i < fast.emissions.size(); ++i) {
    EXPECT_EQ(fast.emissions[i].token, portable.emissions[i].token);
    EXPECT_EQ(fast.emissions[i].frame, portable.emissions[i].frame);
  }
}

// The engine packs the weights of its matrix products and releases the
// checkpoint's values of them; here released values are freed, so that an
// engine still reading them would read memory reused by others.
TEST_F(ParakeetEngineTest, ReadsNoWeightsItHasReleased) {
  const Hyperparameters h = testing::tinyHyperparameters();
  auto released = testing::makeTinyCheckpoint(h, 4, 1.5f, true);
  std::size_t releasedFloats = 0;
  released->releaseValues = [&releasedFloats, free = released->releaseValues](std::span<const float> values) {
    releasedFloats += values.size();
    free(values);
  };
  const Engine engine(released, pool_);
  const std::int64_t d = h.modelDim, layerWeights = 4 * d * h.feedForwardDim + 7 * d * d;
  EXPECT_GE(releasedFloats, static_cast<std::size_t>(h.layers * layerWeights));
  const Engine kept(testing::makeTinyCheckpoint(h, 4), pool_);
  const std::vector<float> samples = testAudio(3.0, 4);
  Engine::Trace fromReleased, fromKept;
  const AsrResult result = engine.transcribe(samples, {}, &fromReleased);
  EXPECT_EQ(result.text, kept.transcribe(samples, {}, &fromKept).text);
  EXPECT_EQ(fromReleased.encoded, fromKept.encoded);
}

// The encoder projects the relative positions once for the longest window
// it has seen and slices them for shorter ones: a window encoded after a
// longer one, or beside one on another thread, has the bits of a window
// encoded by a fresh engine, on every kernel table.
TEST_F(ParakeetEngineTest, ShorterWindowsReuseTheProjectedPositionsBitForBit) {
  const auto checkpoint = testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 11);
  const std::vector<float> shorter = testAudio(1.3, 11), longer = testAudio(4.0, 12);
  const auto encoded = [](const Engine& engine, const std::vector<float>& samples) {
    Engine::Trace trace;
    engine.transcribe(samples, {}, &trace);
    return trace.encoded;
  };
  for (const KernelTable* table : everyKernelTable()) {
    SCOPED_TRACE(table->name);
    const KernelOverride useThe(*table);
    const std::vector<float> fresh = encoded(Engine(checkpoint, pool_), shorter);
    const std::vector<float> freshLonger = encoded(Engine(checkpoint, pool_), longer);
    const Engine warmed(checkpoint, pool_);
    encoded(warmed, longer);
    const std::vector<float> afterLonger = encoded(warmed, shorter);
    ASSERT_EQ(afterLonger.size(), fresh.size());
    EXPECT_EQ(std::memcmp(afterLonger.data(), fresh.data(), fresh.size() * sizeof(float)), 0);

    // Both lengths at once on one engine, each growing or reading the rows.
    const Engine shared(checkpoint, pool_);
    std::vector<float> fromThreadShort, fromThreadLong;
    std::thread first([&] { fromThreadShort = encoded(shared, shorter); });
    std::thread second([&] { fromThreadLong = encoded(shared, longer); });
    first.join();
    second.join();
    EXPECT_EQ(fromThreadShort, fresh);
    EXPECT_EQ(fromThreadLong, freshLonger);
  }
}

TEST_F(ParakeetEngineTest, EveryKernelTableComputesTheSameProducts) {
  const std::vector<const KernelTable*> tables = everyKernelTable();
  std::mt19937_64 random(5);
  std::normal_distribution<float> normal;
  struct Shape {
    std::int64_t rows, outputs, inputs;
  };
  // Few rows and many, with tails of every kind:
  // rows past a tile and a block, outputs past a panel, inputs past a slice.
  for (const Shape& s : {Shape{1, 1, 1}, Shape{7, 17, 33}, Shape{13, 64, 300}, Shape{300, 37, 513}, Shape{3, 70, 8},
                         Shape{250, 40, 20}}) {
    std::vector<float> x(static_cast<std::size_t>(s.rows * s.inputs)), w(static_cast<std::size_t>(s.outputs * s.inputs)),
        bias(static_cast<std::size_t>(s.outputs));
    for (auto* v : {&x, &w, &bias}) {
      for (float& value : *v) value = normal(random);
    }
    std::vector<double> expected;
    for (std::int64_t r = 0; r < s.rows; ++r) {
      for (std::int64_t o = 0; o < s.outputs; ++o) {
        double sum = bias[o];
        for (std::int64_t i = 0; i < s.inputs; ++i) sum += static_cast<double>(x[r * s.inputs + i]) * w[o * s.inputs + i];
        expected.push_back(sum);
      }
    }
    for (const KernelTable* table : tables) {
      const KernelOverride use(*table);
      std::vector<float> y(expected.size());
      matmul(x.data(), s.rows, s.inputs, foundation::PackedWeights(w.data(), s.outputs, s.inputs, pool_), bias.data(),
             y.data(), s.outputs, pool_);
      EXPECT_LT(largestDifference(y, expected), 1e-4) << table->name << " " << s.rows << "x" << s.outputs;
      std::vector<float> sum(x.begin(), x.begin() + s.inputs);
      table->addScaled(sum.data(), 0.5f, w.data(), s.inputs);
      for (std::int64_t i = 0; i < s.inputs; ++i) EXPECT_NEAR(sum[i], x[i] + 0.5f * w[i], 1e-6) << table->name;
    }
  }
}

TEST_F(ParakeetEngineTest, ProductsSharingAnInputGiveTheBitsOfSeparateProducts) {
  const std::vector<const KernelTable*> tables = everyKernelTable();
  std::mt19937_64 random(9);
  std::normal_distribution<float> normal;
  struct Shape {
    std::int64_t rows, inputs;
  };
  // The products' outputs differ and end inside a panel; the shapes take one
  // tile, several blocks of rows, and inputs past a slice.
  const std::int64_t widths[] = {40, 17, 64};
  for (const Shape& s : {Shape{1, 24}, Shape{9, 300}, Shape{420, 96}, Shape{200, 513}}) {
    std::vector<float> x(static_cast<std::size_t>(s.rows * s.inputs));
    for (float& value : x) value = normal(random);
    std::vector<foundation::PackedWeights> weights;
    std::vector<std::vector<float>> biases;
    for (const std::int64_t outputs : widths) {
      std::vector<float> w(static_cast<std::size_t>(outputs * s.inputs));
      for (float& value : w) value = normal(random);
      weights.emplace_back(w.data(), outputs, s.inputs, pool_);
      biases.emplace_back(static_cast<std::size_t>(outputs));
      for (float& value : biases.back()) value = normal(random);
    }
    for (const KernelTable* table : tables) {
      const KernelOverride use(*table);
      std::vector<std::vector<float>> separate, shared;
      std::vector<Product> products;
      for (std::size_t i = 0; i < weights.size(); ++i) {
        const std::int64_t outputs = widths[i];
        // The second product has no bias; the third writes rows wider than it.
        const float* bias = i == 1 ? nullptr : biases[i].data();
        const std::int64_t ldy = i == 2 ? outputs + 3 : outputs;
        separate.emplace_back(static_cast<std::size_t>(s.rows * ldy), 7.0f);
        shared.emplace_back(separate.back());
        matmul(x.data(), s.rows, s.inputs, weights[i], bias, separate.back().data(), ldy, pool_);
        products.push_back({&weights[i], bias, shared.back().data(), ldy});
      }
      matmul(x.data(), s.rows, s.inputs, products, pool_);
      for (std::size_t i = 0; i < weights.size(); ++i) {
        EXPECT_EQ(std::memcmp(shared[i].data(), separate[i].data(), shared[i].size() * sizeof(float)), 0)
            << table->name << " " << s.rows << "x" << s.inputs << " product " << i;
      }
    }
  }
}

TEST_F(ParakeetEngineTest, EveryKernelTableComputesTheSameActivations) {
  const std::vector<const KernelTable*> tables = everyKernelTable();
  // Ordinary values, values far out on both sides, and a length with a tail.
  std::vector<float> a, b;
  for (int i = 0; i < 203; ++i) {
    a.push_back(static_cast<float>(std::sin(i * 0.7) * 6));
    b.push_back(static_cast<float>((i - 101) * 1.1));
  }
  const auto sigmoid = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
  for (const KernelTable* table : tables) {
    std::vector<float> swished = b, gated(a.size());
    table->swish(swished.data(), static_cast<std::int64_t>(swished.size()));
    table->gate(a.data(), b.data(), gated.data(), static_cast<std::int64_t>(a.size()));
    for (std::size_t i = 0; i < a.size(); ++i) {
      const double expectedSwish = b[i] * sigmoid(b[i]), expectedGate = a[i] * sigmoid(b[i]);
      EXPECT_NEAR(swished[i], expectedSwish, 1e-6 * std::max(1.0, std::fabs(expectedSwish))) << table->name << " " << b[i];
      EXPECT_NEAR(gated[i], expectedGate, 1e-6 * std::max(1.0, std::fabs(expectedGate))) << table->name << " " << b[i];
    }
  }
}

TEST_F(ParakeetEngineTest, EveryKernelTableSumsConvolutionTaps) {
  std::mt19937_64 random(13);
  std::normal_distribution<float> normal;
  const auto values = [&](std::size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = normal(random);
    return v;
  };
  constexpr std::size_t kWidest = 300;
  std::vector<std::vector<float>> inputs, weights;
  for (int t = 0; t < 9; ++t) {
    inputs.push_back(values(kWidest));
    weights.push_back(values(kWidest));
  }
  const std::vector<float> bias = values(kWidest);
  std::vector<const float*> x, w;
  for (int t = 0; t < 9; ++t) {
    x.push_back(inputs[static_cast<std::size_t>(t)].data());
    w.push_back(weights[static_cast<std::size_t>(t)].data());
  }
  // Channel counts with every kind of tail past the vector widths; no taps
  // (a position whose window lies wholly in the padding) up to a full 3×3.
  for (const KernelTable* table : everyKernelTable()) {
    for (const std::int64_t n : {1, 7, 8, 13, 40, 100, 256, 300}) {
      for (const int taps : {0, 1, 6, 9}) {
        for (const bool broadcast : {false, true}) {
          for (const bool relu : {false, true}) {
            std::vector<float> out(static_cast<std::size_t>(n) + 1, -9.0f);
            table->sumTaps(x.data(), w.data(), taps, broadcast, bias.data(), out.data(), n, relu);
            for (std::int64_t c = 0; c < n; ++c) {
              double expected = bias[static_cast<std::size_t>(c)];
              for (int t = 0; t < taps; ++t) expected += static_cast<double>(w[t][c]) * x[t][broadcast ? 0 : c];
              if (relu) expected = std::max(0.0, expected);
              EXPECT_NEAR(out[static_cast<std::size_t>(c)], expected, 1e-5 * std::max(1.0, std::fabs(expected)))
                  << table->name << " " << n << " channels, " << taps << " taps, channel " << c;
            }
            EXPECT_EQ(out.back(), -9.0f) << table->name << " wrote past " << n << " channels";
          }
        }
      }
    }
  }
}

TEST_F(ParakeetEngineTest, RefusesACheckpointWithAMissingOrMisshapenTensor) {
  const auto complete = testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 6);
  const auto message = [&](const std::function<void(Checkpoint&)>& damage) -> std::string {
    auto checkpoint = std::make_shared<Checkpoint>(*complete);
    damage(*checkpoint);
    try {
      const Engine engine(checkpoint, pool_);
    } catch (const ModelFileError& error) {
      return error.what();
    }
    return "accepted";
  };
  EXPECT_NE(message([](Checkpoint& c) { c.tensors.erase("encoder.layers.1.self_attn.linear_pos.weight"); })
                .find("encoder.layers.1.self_attn.linear_pos.weight"),
            std::string::npos);
  EXPECT_NE(message([](Checkpoint& c) {
              auto& t = c.tensors["joint.joint_net.2.weight"];
              t.shape = {t.shape[1], t.shape[0]};
            }).find("joint.joint_net.2.weight"),
            std::string::npos);
  EXPECT_NE(message([](Checkpoint& c) { c.tensors["decoder.prediction.embed.weight"].values = {}; })
                .find("decoder.prediction.embed.weight"),
            std::string::npos);
  EXPECT_NE(message([](Checkpoint& c) { c.hyperparameters.heads = 3; }).find("heads"), std::string::npos);
  EXPECT_NE(message([](Checkpoint& c) { c.vocabulary.pop_back(); }).find("vocabulary"), std::string::npos);
}

TEST_F(ParakeetEngineTest, AudioShorterThanOneFrameGivesNoText) {
  const Engine engine(testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 7), pool_);
  for (const std::size_t length : {0u, 1u, 159u}) {
    const std::vector<float> samples(length, 0.1f);
    const AsrResult result = engine.transcribe(samples, {});
    EXPECT_EQ(result.text, "");
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(length) / 16000);
  }
}

TEST_F(ParakeetEngineTest, StopsPromptlyWhenCancelled) {
  const Engine engine(testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 8), pool_,
                      CuttingSeconds{2, 4, 1});
  const std::vector<float> samples = testAudio(600, 8);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(engine.transcribe(samples, stopped.get_token()), Cancelled);

  // Ten minutes of audio take far longer than the wait before the stop.
  std::stop_source source;
  std::atomic<bool> cancelled{false};
  std::thread worker([&] {
    try {
      engine.transcribe(samples, source.get_token());
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  source.request_stop();
  worker.join();
  EXPECT_TRUE(cancelled);
}

// The joint evaluated for one frame at a time: the plain form of the
// transducer's look-ahead.
class FrameByFrame : public TransducerSteps {
 public:
  FrameByFrame(const Transducer& transducer, PredictionState& state, const float* projected,
               std::int64_t jointHidden, ThreadPool& pool)
      : transducer_(transducer), state_(state), projected_(projected), jointHidden_(jointHidden), pool_(pool) {}

  TdtDecision decide(std::int64_t frame) override {
    std::vector<float>& logits = trace.emplace_back(static_cast<std::size_t>(transducer_.jointOutputs()));
    transducer_.jointLogits(projected_ + frame * jointHidden_, 1, state_, logits.data(), pool_);
    return transducer_.choose(logits.data());
  }
  void advance(int token) override { transducer_.advance(token, state_, pool_); }

  std::vector<std::vector<float>> trace;

 private:
  const Transducer& transducer_;
  PredictionState& state_;
  const float* projected_;
  std::int64_t jointHidden_;
  ThreadPool& pool_;
};

TEST_F(ParakeetEngineTest, TheJointsLookAheadDecidesAsFrameByFrameEvaluation) {
  // Joints that emit a token at almost every frame, a mix, and mostly
  // blanks, over random encoder frames: the look-ahead gives the decisions
  // and (to float rounding) the logits of evaluating each frame alone.
  const Hyperparameters h = testing::tinyHyperparameters();
  for (const float blankLift : {0.0f, 1.5f, 4.0f}) {
    const auto checkpoint = testing::makeTinyCheckpoint(h, 11, blankLift);
    const Weights weights = resolveWeights(*checkpoint, pool_);
    const Transducer transducer(h, weights);
    const std::int64_t frames = 300;
    std::mt19937_64 random(12);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> encoded(static_cast<std::size_t>(frames * h.modelDim));
    for (float& v : encoded) v = normal(random);
    std::vector<float> projected(static_cast<std::size_t>(frames * h.jointHidden));
    transducer.projectEncoder(encoded.data(), frames, projected.data(), pool_);

    PredictionState plainState = transducer.start(pool_);
    FrameByFrame plain(transducer, plainState, projected.data(), h.jointHidden, pool_);
    TdtPosition plainPosition;
    std::vector<Emission> expected;
    decodeGreedyTdt(transducer.rules(), frames, plainPosition, plain, expected);

    PredictionState state = transducer.start(pool_);
    std::vector<std::vector<float>> trace;
    TransducerRun run(transducer, state, projected.data(), 0, frames, h.jointHidden, pool_, &trace);
    TdtPosition position;
    std::vector<Emission> emissions;
    decodeGreedyTdt(transducer.rules(), frames, position, run, emissions);

    ASSERT_GT(expected.size(), 5u) << blankLift;
    ASSERT_EQ(emissions.size(), expected.size()) << blankLift;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(emissions[i].token, expected[i].token) << blankLift << " " << i;
      EXPECT_EQ(emissions[i].frame, expected[i].frame) << blankLift << " " << i;
      EXPECT_EQ(emissions[i].duration, expected[i].duration) << blankLift << " " << i;
    }
    ASSERT_EQ(trace.size(), plain.trace.size()) << blankLift;
    for (std::size_t i = 0; i < trace.size(); ++i) {
      const std::vector<double> plainLogits(plain.trace[i].begin(), plain.trace[i].end());
      EXPECT_LT(largestDifference(trace[i], plainLogits), 1e-5) << blankLift << " " << i;
    }
  }
}

TEST_F(ParakeetEngineTest, LongAudioIsDecodedChunkByChunkWithTheStateCarried) {
  // 20 s cut into 3 s chunks with context: every chunk's frames are decoded
  // once, in order, and the decoder reaches the last frame.
  const auto checkpoint = testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 9);
  const Engine chunked(checkpoint, pool_, CuttingSeconds{2, 3, 1});
  const std::vector<float> samples = testAudio(20, 9);
  Engine::Trace trace;
  const AsrResult result = chunked.transcribe(samples, {}, &trace);
  const std::int64_t frames = encoderFrames(checkpoint->hyperparameters, melFrames(checkpoint->hyperparameters, 320000));
  ASSERT_FALSE(trace.emissions.empty());
  for (std::size_t i = 1; i < trace.emissions.size(); ++i) {
    EXPECT_LE(trace.emissions[i - 1].frame, trace.emissions[i].frame);
  }
  EXPECT_LT(trace.emissions.back().frame, frames);
  // The joint ran at least once per frame visited, across all chunks: the
  // frames a run skips are at most the durations it chose.
  EXPECT_GE(trace.logits.size() * 4, static_cast<std::size_t>(frames));
  // The window of the last chunk is no longer than left + chunk + right.
  EXPECT_LE(trace.encoded.size(), static_cast<std::size_t>((25 + 38 + 13) * checkpoint->hyperparameters.modelDim));
  EXPECT_FALSE(result.text.empty());
}

TEST_F(ParakeetEngineTest, CutsNeitherLoseNorDoubleTokens) {
  // With the joint blind to the encoder (zero encoder projection), every
  // decision depends only on the frame reached and the tokens emitted so
  // far, so however the audio is cut, carrying the decoder's state, its
  // overshoot past a chunk's end and the frame offsets right must give the
  // tokens and frames of one pass over the whole input.
  auto checkpoint = std::make_shared<Checkpoint>(*testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 10, 0.0f));
  Tensor& projection = checkpoint->tensors["joint.enc.weight"];
  const std::vector<float> zeros(projection.values.size(), 0.0f);
  projection.values = zeros;
  const std::vector<float> samples = testAudio(17.3, 10);
  const auto emissions = [&](CuttingSeconds cutting) {
    Engine::Trace trace;
    Engine(checkpoint, pool_, cutting).transcribe(samples, {}, &trace);
    return trace.emissions;
  };
  const std::vector<Emission> whole = emissions({100, 100, 100});
  ASSERT_GT(whole.size(), 20u);
  for (const CuttingSeconds cutting : {CuttingSeconds{2, 3, 1}, CuttingSeconds{1, 2.32, 0.5}, CuttingSeconds{0, 0.08, 0}}) {
    const std::vector<Emission> cut = emissions(cutting);
    ASSERT_EQ(cut.size(), whole.size()) << cutting.chunk;
    for (std::size_t i = 0; i < cut.size(); ++i) {
      EXPECT_EQ(cut[i].token, whole[i].token) << cutting.chunk << " " << i;
      EXPECT_EQ(cut[i].frame, whole[i].frame) << cutting.chunk << " " << i;
      EXPECT_EQ(cut[i].duration, whole[i].duration) << cutting.chunk << " " << i;
    }
  }
}

}  // namespace
}  // namespace tovrin::speech::parakeet
