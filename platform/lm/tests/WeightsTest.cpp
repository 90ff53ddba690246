// Taking linear modules out of the weights: quantized or dense by the
// loader rule, with every float format of scales, and checked shapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RandomValues.h"
#include "engine/HalfFloat.h"
#include "engine/Quantizer.h"
#include "foundation/ThreadPool.h"
#include "engine/Weights.h"
#include "lm/Runtime.h"

namespace tovrin::lm::testing {
namespace {

using namespace engine;
using ::testing::HasSubstr;

// Builds small weight matrices in memory and checks that the linear modules taken out of them
// multiply like the float matrix they stand for. Tests register tensors by name in a store, read a
// module back through Weights, and compare its product with a plain sum. For quantized modules the
// helper that writes the tensors also returns the dense equivalent, so both sides start from the
// same rounded values. The 128 columns give each of the 6 rows two groups of 64.
constexpr std::int64_t kRows = 6, kCols = 128;

// Tensors kept alive by the test and handed to a store.
class Tensors {
 public:
  template <class T>
  void add(const std::string& name, DType dtype, std::vector<std::int64_t> shape, const std::vector<T>& values) {
    // TensorView only spans the bytes, so they live in a shared vector whose pointer goes to the
    // store along with the view. A local vector would leave the span dangling once this call
    // returns.
    auto bytes = std::make_shared<std::vector<std::byte>>(values.size() * sizeof(T));
    std::memcpy(bytes->data(), values.data(), bytes->size());
    store.add(name, TensorView{dtype, std::move(shape), std::span<const std::byte>(bytes->data(), bytes->size())},
              bytes);
  }
  TensorStore store;
};

// A module quantized with 4 bits in groups of 64, its scales and biases
// written in `format`; returns the float matrix it stands for.
std::vector<float> addQuantized(Tensors& tensors, const std::string& module, DType format) {
  const std::vector<float> weights = randomValues(kRows * kCols, 1);
  const QuantizedTensor q = quantizeAffine(weights.data(), kRows, kCols, 64, 4);
  // Eight 4-bit codes fill one 32-bit word, so the 128 columns of a row take 16 words.
  tensors.add(module + ".weight", DType::U32, {kRows, kCols / 8}, q.codes);
  std::vector<float> scales, biases;
  for (std::size_t i = 0; i < q.scales.size(); ++i) {
    // The quantizer's scales and biases are bfloat16 bit patterns. Widening them here lets all
    // three formats, and the dense matrix below, start from the same values.
    scales.push_back(bf16ToFloat(q.scales[i]));
    biases.push_back(bf16ToFloat(q.biases[i]));
  }
  const std::vector<std::int64_t> shape{kRows, kCols / 64};
  if (format == DType::F32) {
    tensors.add(module + ".scales", format, shape, scales);
    tensors.add(module + ".biases", format, shape, biases);
  } else if (format == DType::F16) {
    // bfloat16 values of these magnitudes are exact in half precision.
    std::vector<_Float16> halfScales(scales.begin(), scales.end()), halfBiases(biases.begin(), biases.end());
    tensors.add(module + ".scales", format, shape, halfScales);
    tensors.add(module + ".biases", format, shape, halfBiases);
  } else {
    tensors.add(module + ".scales", format, shape, q.scales);
    tensors.add(module + ".biases", format, shape, q.biases);
  }
  std::vector<float> dense(weights.size());
  for (std::int64_t r = 0; r < kRows; ++r) {
    for (std::int64_t j = 0; j < kCols; ++j) {
      // Groups are numbered row by row, two to a row: row 1, column 70 falls in group 1 * 2 + 1 =
      // 3.
      const std::size_t group = static_cast<std::size_t>(r * (kCols / 64) + j / 64);
      // Undoes the affine quantization as scale * code + bias. A row of 128 half-byte codes takes
      // 64 bytes, which is the step from one row's codes to the next.
      dense[static_cast<std::size_t>(r * kCols + j)] =
          scales[group] * static_cast<float>(quantizedCode(reinterpret_cast<const std::byte*>(q.codes.data()) +
                                                               r * kCols / 2,
                                                           j, 4)) +
          biases[group];
    }
  }
  return dense;
}

void expectProduct(const Linear& linear, const std::vector<float>& dense) {
  ThreadPool pool(2);
  const std::vector<float> x = randomValues(kCols, 2);
  std::vector<float> y(kRows);
  linear.apply(x.data(), 1, y.data(), pool);
  for (std::int64_t r = 0; r < kRows; ++r) {
    // The reference sum runs in double, so its own rounding is negligible beside that of the float
    // product.
    double expected = 0.0;
    for (std::int64_t j = 0; j < kCols; ++j) expected += static_cast<double>(dense[r * kCols + j]) * x[j];
    // The tolerance grows with the result but never drops below 1e-4: an expected value of 9
    // allows 1e-3, and one near zero is not held to an impossible relative error.
    EXPECT_NEAR(y[r], expected, 1e-4 * (1.0 + std::fabs(expected)));
  }
}

QuantizationConfig defaults() { return QuantizationConfig::parse({{"quantization", {{"group_size", 64}, {"bits", 4}}}}); }

TEST(WeightsTest, ReadsScalesInEveryFloatFormat) {
  for (DType format : {DType::BF16, DType::F16, DType::F32}) {
    SCOPED_TRACE(std::string(dtypeName(format)));
    Tensors tensors;
    const std::vector<float> dense = addQuantized(tensors, "m", format);
    const Weights weights(tensors.store, defaults());
    expectProduct(weights.linear("m", kRows, kCols), dense);
  }
}

TEST(WeightsTest, AnOverrideOfFalseMeansADenseModule) {
  Tensors tensors;
  const std::vector<float> dense = randomValues(kRows * kCols, 3);
  tensors.add("m.weight", DType::F32, {kRows, kCols}, dense);
  // The module's name sits beside the default group size and bits as a key of its own, and false
  // there switches quantization off for that module.
  const auto config = QuantizationConfig::parse({{"quantization", {{"group_size", 64}, {"bits", 4}, {"m", false}}}});
  expectProduct(Weights(tensors.store, config).linear("m", kRows, kCols), dense);
  // Without the override, a module without scales is dense as well.
  expectProduct(Weights(tensors.store, defaults()).linear("m", kRows, kCols), dense);
}

TEST(WeightsTest, RefusesScalesAndBiasesThatDoNotFit) {
  Tensors tensors;
  addQuantized(tensors, "m", DType::BF16);
  // Storing "m.biases" again has to take the place of the BF16 tensor from addQuantized. F32
  // biases load in the first test beside F32 scales; here the scales are still BF16, so the pair
  // no longer matches.
  tensors.add("m.biases", DType::F32, {kRows, kCols / 64}, std::vector<float>(kRows * kCols / 64));
  const Weights weights(tensors.store, defaults());
  try {
    weights.linear("m", kRows, kCols);
    FAIL() << "loaded";
  } catch (const RuntimeError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"m.biases\" has the unexpected dtype F32"));
  }
  // The dtype matches the scales again, so now only the shape is wrong: one bias per row instead
  // of one per group.
  tensors.add("m.biases", DType::BF16, {kRows, 1}, std::vector<std::uint16_t>(kRows));
  try {
    Weights(tensors.store, defaults()).linear("m", kRows, kCols);
    FAIL() << "loaded";
  } catch (const RuntimeError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"m.biases\" has the shape [6, 1] where [6, 2] is expected"));
  }
}

}  // namespace
}  // namespace tovrin::lm::testing
