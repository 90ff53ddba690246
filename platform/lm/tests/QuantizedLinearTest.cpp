// MLX affine quantization: the bit layout, the project's quantizer, and the
// quantized products (matrix-vector and matrix-matrix, fast and portable
// kernels) against a float reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "RandomValues.h"
#include "engine/Blocks.h"
#include "engine/HalfFloat.h"
#include "engine/Kernels.h"
#include "engine/Linear.h"
#include "engine/MemoryLedger.h"
#include "engine/Quantizer.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::testing {
namespace {

using namespace engine;

// A quantized matrix that owns its bytes.
struct OwnedMatrix {
  QuantizedTensor tensor;
  QuantizedMatrix matrix;
};

std::shared_ptr<OwnedMatrix> quantize(const std::vector<float>& weights, std::int64_t rows, std::int64_t cols,
                                      int groupSize, int bits) {
  auto owned = std::make_shared<OwnedMatrix>();
  owned->tensor = quantizeAffine(weights.data(), rows, cols, groupSize, bits);
  owned->matrix = QuantizedMatrix{rows,
                                  cols,
                                  bits,
                                  groupSize,
                                  reinterpret_cast<const std::byte*>(owned->tensor.codes.data()),
                                  reinterpret_cast<const std::byte*>(owned->tensor.scales.data()),
                                  reinterpret_cast<const std::byte*>(owned->tensor.biases.data()),
                                  ScaleFormat::BF16};
  return owned;
}

TEST(QuantizationTest, FourBitCodesAreReadLowNibbleFirst) {
  // Element j of a row: byte j/2, low nibble for even j, high for odd j.
  const std::uint32_t words[2] = {0x76543210u, 0xFEDCBA98u};
  const auto* codes = reinterpret_cast<const std::byte*>(words);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(quantizedCode(codes, j, 4), static_cast<std::uint32_t>(j)) << j;
  // Three-bit codes run on across word boundaries: element 10 is bits 30..32.
  const std::uint32_t stream[3] = {0x80000000u, 0x00000001u, 0};
  EXPECT_EQ(quantizedCode(reinterpret_cast<const std::byte*>(stream), 10, 3), 0b110u);
}

TEST(QuantizationTest, DequantizesAsScaleTimesCodePlusBias) {
  const std::uint32_t word = 0x0000000Fu;  // codes 15, 0, 0, ...
  const std::uint16_t scale = floatToBf16(0.5f);
  const std::uint16_t bias = floatToBf16(-2.0f);
  std::vector<std::uint32_t> codes(4, 0);
  codes[0] = word;
  const QuantizedRow row{reinterpret_cast<const std::byte*>(codes.data()), reinterpret_cast<const std::byte*>(&scale),
                         reinterpret_cast<const std::byte*>(&bias), ScaleFormat::BF16, 32, 4, 32};
  float out[2];
  dequantizeRow(row, 0, 2, out);
  EXPECT_EQ(out[0], 5.5f);
  EXPECT_EQ(out[1], -2.0f);
}

class QuantizerTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

// MLX makes zero exactly representable by snapping the scale to the edge
// of larger magnitude, which can cost the far edge up to about one more step.
TEST_P(QuantizerTest, RoundTripsWithinTheQuantizationStep) {
  const auto [bits, groupSize] = GetParam();
  const std::int64_t rows = 5, cols = 256;
  const std::vector<float> weights = randomValues(static_cast<std::size_t>(rows * cols), 1);
  const auto owned = quantize(weights, rows, cols, groupSize, bits);
  std::vector<float> row(static_cast<std::size_t>(cols));
  for (std::int64_t r = 0; r < rows; ++r) {
    dequantizeRow(owned->matrix.row(r), 0, cols, row.data());
    for (std::int64_t g = 0; g < cols / groupSize; ++g) {
      const float* w = weights.data() + r * cols + g * groupSize;
      const float range = *std::max_element(w, w + groupSize) - *std::min_element(w, w + groupSize);
      const float step = range / static_cast<float>((1 << bits) - 1);
      for (std::int64_t j = g * groupSize; j < (g + 1) * groupSize; ++j) {
        ASSERT_NEAR(row[j], weights[r * cols + j], 1.5f * step + 0.02f * range) << bits << " bits, element " << j;
      }
    }
  }
}

// Products of every layout against the float product of the dequantized
// weights, for 1 token (matrix-vector) and several (matrix-matrix).
TEST_P(QuantizerTest, ProductsMatchTheFloatReference) {
  const auto [bits, groupSize] = GetParam();
  const std::int64_t rows = 37, cols = 384;  // rows not a multiple of the tile
  const auto owned = quantize(randomValues(static_cast<std::size_t>(rows * cols), 2), rows, cols, groupSize, bits);
  const Linear linear = Linear::quantized(owned->matrix);
  std::vector<float> dense(static_cast<std::size_t>(rows * cols));
  for (std::int64_t r = 0; r < rows; ++r) linear.row(r, dense.data() + r * cols);

  ThreadPool pool(3);
  for (std::int64_t tokens : {1, 2, 6, 13}) {
    const std::vector<float> x = randomValues(static_cast<std::size_t>(tokens * cols), 3);
    std::vector<float> y(static_cast<std::size_t>(tokens * rows));
    linear.apply(x.data(), tokens, y.data(), pool);
    for (std::int64_t t = 0; t < tokens; ++t) {
      for (std::int64_t r = 0; r < rows; ++r) {
        double expected = 0.0;
        for (std::int64_t j = 0; j < cols; ++j) expected += static_cast<double>(dense[r * cols + j]) * x[t * cols + j];
        ASSERT_NEAR(y[t * rows + r], expected, 1e-3 * (1.0 + std::fabs(expected))) << tokens << " tokens, row " << r;
      }
    }
  }
}

// A prompt's products of several matrices sharing their input go in panels
// of several GEMM tiles: the last panel and the last tile of each matrix
// are cut short, the last chunk of columns is narrower than the others, and
// the last strip of tokens holds fewer than a tile takes.
TEST(PromptProductsTest, SharedInputPanelsMatchTheFloatReference) {
  const std::int64_t cols = 640, tokens = 13;
  const std::int64_t rowCounts[] = {300, 45};
  std::vector<std::shared_ptr<OwnedMatrix>> owned;
  std::vector<Linear> linears;
  for (const std::int64_t rows : rowCounts) {
    owned.push_back(quantize(randomValues(static_cast<std::size_t>(rows * cols), 20 + rows), rows, cols, 64, 4));
    linears.push_back(Linear::quantized(owned.back()->matrix));
  }
  const std::vector<float> x = randomValues(static_cast<std::size_t>(tokens * cols), 21);
  std::vector<float> y0(static_cast<std::size_t>(tokens * rowCounts[0])), y1(static_cast<std::size_t>(tokens * rowCounts[1]));
  ThreadPool pool(2);
  applyShared(x.data(), tokens, {{&linears[0], y0.data()}, {&linears[1], y1.data()}}, pool);
  const float* outputs[] = {y0.data(), y1.data()};
  std::vector<float> w(static_cast<std::size_t>(cols));
  for (std::size_t m = 0; m < linears.size(); ++m) {
    const std::int64_t rows = rowCounts[m];
    for (std::int64_t r = 0; r < rows; ++r) {
      linears[m].row(r, w.data());
      for (std::int64_t t = 0; t < tokens; ++t) {
        double expected = 0.0;
        for (std::int64_t j = 0; j < cols; ++j) expected += static_cast<double>(w[j]) * x[t * cols + j];
        ASSERT_NEAR(outputs[m][t * rows + r], expected, 1e-3 * (1.0 + std::fabs(expected)))
            << "matrix " << m << ", token " << t << ", row " << r;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, QuantizerTest,
                         ::testing::Values(std::make_tuple(4, 64), std::make_tuple(4, 128), std::make_tuple(4, 32),
                                           std::make_tuple(8, 64), std::make_tuple(8, 32), std::make_tuple(2, 64),
                                           std::make_tuple(3, 64), std::make_tuple(5, 32), std::make_tuple(6, 128)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "bits" +
                                  std::to_string(std::get<1>(info.param)) + "group";
                         });

// The kernel tables this processor can run besides the portable one (the
// AVX2 and AVX-512 ones with and without their VNNI products where it has
// those).
std::vector<std::pair<const char*, const KernelTable*>> fastTables() {
  std::vector<std::pair<const char*, const KernelTable*>> tables;
  if (const KernelTable* table = avx2Kernels()) tables.emplace_back("AVX2", table);
  if (const KernelTable* table = plainAvx2Kernels(); table != avx2Kernels()) {
    tables.emplace_back("AVX2 without AVX-VNNI", table);
  }
  if (const KernelTable* table = avx512Kernels()) tables.emplace_back("AVX-512", table);
  if (const KernelTable* table = plainAvx512Kernels(); table != avx512Kernels()) {
    tables.emplace_back("AVX-512 without AVX512-VNNI", table);
  }
  return tables;
}

// The fast dot products, a row at a time and up to kDotRows rows at once,
// against the portable one, for each layout the fast path takes: an odd
// number of groups of 64 leaves a half block, more than sixteen groups take
// several loads of scales, a row's last one to seven groups take a load of
// their own, and float scales are the other scale format.
TEST(KernelTest, FastDotProductsAgreeWithThePortableOne) {
  struct Case {
    int bits;
    int groupSize;
    std::int64_t cols;
    ScaleFormat format;
  };
  const Case cases[] = {{4, 64, 512, ScaleFormat::BF16},  {4, 64, 576, ScaleFormat::BF16},
                        {4, 128, 640, ScaleFormat::BF16}, {4, 64, 2112, ScaleFormat::BF16},
                        {4, 64, 192, ScaleFormat::F32},   {4, 128, 256, ScaleFormat::F32},
                        {4, 128, 4224, ScaleFormat::F32}, {4, 64, 256, ScaleFormat::BF16},
                        {4, 64, 384, ScaleFormat::BF16},  {4, 64, 448, ScaleFormat::BF16},
                        {4, 64, 448, ScaleFormat::F32},   {8, 64, 576, ScaleFormat::BF16},
                        {8, 128, 256, ScaleFormat::F32}};
  const auto tables = fastTables();
  if (tables.empty()) GTEST_SKIP() << "this processor has no AVX2";
  const KernelTable& portable = portableKernels();
  for (const Case& c : cases) {
    const std::int64_t rows = kDotRows + 1;
    const auto owned = quantize(randomValues(static_cast<std::size_t>(rows * c.cols), 4), rows, c.cols, c.groupSize,
                                c.bits);
    QuantizedMatrix matrix = owned->matrix;
    std::vector<float> scales, biases;
    if (c.format == ScaleFormat::F32) {
      for (std::uint16_t bits : owned->tensor.scales) scales.push_back(bf16ToFloat(bits));
      for (std::uint16_t bits : owned->tensor.biases) biases.push_back(bf16ToFloat(bits));
      matrix.scales = reinterpret_cast<const std::byte*>(scales.data());
      matrix.biases = reinterpret_cast<const std::byte*>(biases.data());
      matrix.scaleFormat = ScaleFormat::F32;
    }
    const std::vector<float> x = randomValues(static_cast<std::size_t>(c.cols), 5);
    std::vector<float> sums(static_cast<std::size_t>(c.cols / c.groupSize), 0.0f);
    for (std::int64_t j = 0; j < c.cols; ++j) sums[static_cast<std::size_t>(j / c.groupSize)] += x[j];
    std::vector<float> prepared(static_cast<std::size_t>(c.cols));
    portable.prepareInput(x.data(), c.cols, 0, c.cols, c.bits, prepared.data());
    float expected[kDotRows];
    portable.dotQuantized(matrix.row(1), kDotRows, prepared.data(), sums.data(), expected);
    for (const auto& [name, table] : tables) {
      table->prepareInput(x.data(), c.cols, 0, c.cols, c.bits, prepared.data());
      for (int count = 1; count <= kDotRows; ++count) {
        float got[kDotRows] = {};
        table->dotQuantized(matrix.row(1), count, prepared.data(), sums.data(), got);
        for (int i = 0; i < count; ++i) {
          EXPECT_NEAR(got[i], expected[i], 1e-4f * (1.0f + std::fabs(expected[i])))
              << name << ", " << c.bits << " bits, groups of " << c.groupSize << ", " << c.cols << " columns, row "
              << i << " of " << count;
        }
      }
    }
  }
}

// The tables this processor runs both with and without their VNNI products.
struct VnniPair {
  const char* name;
  const KernelTable* withVnni;
  const KernelTable* plain;
};
std::vector<VnniPair> vnniPairs() {
  std::vector<VnniPair> pairs;
  for (const VnniPair& pair : {VnniPair{"AVX2", avx2Kernels(), plainAvx2Kernels()},
                               VnniPair{"AVX-512", avx512Kernels(), plainAvx512Kernels()}}) {
    if (pair.plain != nullptr && pair.withVnni != pair.plain) pairs.push_back(pair);
  }
  return pairs;
}

// The AVX2 and AVX-512 tables' 4-bit products with VNNI are those without
// it, to the bit: both form the same integers and convert them alike.
// Inputs of every sign and size, including the largest digits, over one
// block, a half block past whole groups (a lone last block for AVX-512),
// and many groups of either size; one to kDotRows rows at a time.
TEST(KernelTest, VnniProductsEqualTheBytePairOnes) {
  struct Case {
    std::int64_t cols;
    int groupSize;
  };
  const std::vector<VnniPair> pairs = vnniPairs();
  if (pairs.empty()) GTEST_SKIP() << "this processor has no VNNI";
  for (const VnniPair& pair : pairs) {
    for (const Case c : {Case{64, 64}, Case{576, 64}, Case{1536, 64}, Case{4224, 128}, Case{12288, 64}}) {
      const std::int64_t rows = 2 * kDotRows + 1;
      const auto owned = quantize(randomValues(static_cast<std::size_t>(rows * c.cols), 70 + c.cols), rows, c.cols,
                                  c.groupSize, 4);
      std::vector<float> x = randomValues(static_cast<std::size_t>(c.cols), 80 + c.cols);
      for (std::int64_t j = 0; j < c.cols; j += 7) x[static_cast<std::size_t>(j)] *= j % 2 == 0 ? 1e3f : -1e-3f;
      std::vector<float> sums(static_cast<std::size_t>(c.cols / c.groupSize), 0.0f);
      for (std::int64_t j = 0; j < c.cols; ++j) sums[static_cast<std::size_t>(j / c.groupSize)] += x[j];
      std::vector<float> prepared(static_cast<std::size_t>(c.cols));
      pair.withVnni->prepareInput(x.data(), c.cols, 0, c.cols, 4, prepared.data());
      for (int count = 1; count <= kDotRows; ++count) {
        for (std::int64_t r = 0; r + count <= rows; r += count) {
          float expected[kDotRows], got[kDotRows];
          pair.plain->dotQuantized(owned->matrix.row(r), count, prepared.data(), sums.data(), expected);
          pair.withVnni->dotQuantized(owned->matrix.row(r), count, prepared.data(), sums.data(), got);
          for (int i = 0; i < count; ++i) {
            EXPECT_EQ(got[i], expected[i]) << pair.name << ", " << c.cols << " columns, row " << r + i << " of "
                                           << count;
          }
        }
      }
    }
  }
}

// The sums of the largest digits against the largest codes, which fill the
// 16-bit words the VNNI products pair them in: every code 15, and blocks of
// inputs whose first digits are ±127 and ±126 and whose second are ±90.
TEST(KernelTest, VnniProductsHoldTheLargestSums) {
  const std::int64_t rows = 4, cols = 256;
  const auto owned = quantize(randomValues(static_cast<std::size_t>(rows * cols), 5), rows, cols, 64, 4);
  std::fill(owned->tensor.codes.begin(), owned->tensor.codes.end(), ~0u);
  std::vector<float> x(static_cast<std::size_t>(cols));
  for (std::int64_t j = 0; j < cols; ++j) {
    const float sign = (j / 64) % 2 == 0 ? 1.0f : -1.0f;
    x[static_cast<std::size_t>(j)] = sign * (j % 64 == 0 ? 1.0f : 126.5f / 127.0f);
  }
  std::vector<float> sums(static_cast<std::size_t>(cols / 64), 0.0f);
  for (std::int64_t j = 0; j < cols; ++j) sums[static_cast<std::size_t>(j / 64)] += x[static_cast<std::size_t>(j)];
  const std::vector<VnniPair> pairs = vnniPairs();
  if (pairs.empty()) GTEST_SKIP() << "this processor has no VNNI";
  for (const VnniPair& pair : pairs) {
    std::vector<float> prepared(static_cast<std::size_t>(cols));
    pair.withVnni->prepareInput(x.data(), cols, 0, cols, 4, prepared.data());
    float expected[rows], got[rows];
    pair.plain->dotQuantized(owned->matrix.row(0), rows, prepared.data(), sums.data(), expected);
    pair.withVnni->dotQuantized(owned->matrix.row(0), rows, prepared.data(), sums.data(), got);
    for (int i = 0; i < rows; ++i) EXPECT_EQ(got[i], expected[i]) << pair.name << ", row " << i;
  }
}

// Every fast table's 8-bit rows read the input as it is, for lengths of one
// block, of blocks and a half block of 64, and many blocks. (Their 4-bit
// rows take the input as integers: see the tests above and below.)
TEST(KernelTest, PreparedInputsOfEightBitRowsAreTheInput) {
  const auto tables = fastTables();
  if (tables.empty()) GTEST_SKIP() << "this processor has no AVX2";
  for (const auto& [name, table] : tables) {
    for (const std::int64_t cols : {64, 192, 576, 4224}) {
      const std::vector<float> x = randomValues(static_cast<std::size_t>(cols), 30 + cols);
      std::vector<float> got(x.size());
      table->prepareInput(x.data(), cols, 0, cols, 8, got.data());
      EXPECT_EQ(got, x) << name << ", " << cols << " columns";
    }
  }
}

// Every table forms an input block by block: formed a block at a time, in
// any order (as the threads that computed the blocks form them), it is the
// input formed at once, byte for byte, for an odd number of blocks (a lone
// last one in AVX-512's paired vectors) and either kind of row.
TEST(KernelTest, InputsFormedBlockByBlockAreTheWholeInput) {
  auto tables = fastTables();
  tables.emplace_back("portable", &portableKernels());
  const std::int64_t cols = 576;
  const std::vector<float> x = randomValues(static_cast<std::size_t>(cols), 21);
  for (const auto& [name, table] : tables) {
    for (const int bits : {4, 8}) {
      std::vector<float> whole(static_cast<std::size_t>(cols)), pieces(whole.size());
      table->prepareInput(x.data(), cols, 0, cols, bits, whole.data());
      for (const std::int64_t block : {8, 0, 3, 2, 7, 1, 6, 4, 5}) {
        table->prepareInput(x.data(), cols, 64 * block, 64 * block + 64, bits, pieces.data());
      }
      EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), whole.size() * sizeof(float)), 0)
          << name << ", " << bits << " bits";
    }
  }
}

// Every fast table writes a block's input as the same digits and scale,
// byte for byte, however wide its vectors (a lone block has the same layout
// in all of them), for blocks of every size, with an outlier, with largest
// magnitudes of either sign, of zeros and of values too small to scale.
TEST(KernelTest, FourBitInputsTakeTheSameDigitsInEveryTable) {
  const auto tables = fastTables();
  if (tables.size() < 2) GTEST_SKIP() << "this processor has a single fast table";
  const auto peak = [](const std::vector<float>& block) {
    float largest = 0.0f;
    for (float value : block) largest = std::max(largest, std::fabs(value));
    return largest;
  };
  std::vector<std::vector<float>> blocks;
  for (int k = 0; k < 40; ++k) {
    std::vector<float> block = randomValues(64, 90 + k);
    for (float& value : block) value *= std::pow(10.0f, static_cast<float>(k % 13 - 6));
    if (k % 5 == 1) block[static_cast<std::size_t>(k)] *= 1e3f;
    if (k % 5 == 2) block[static_cast<std::size_t>(k)] = -2.0f * peak(block);
    blocks.push_back(std::move(block));
  }
  blocks.emplace_back(64, 0.0f);
  blocks.emplace_back(64, 1e-39f);
  for (const std::vector<float>& block : blocks) {
    std::vector<float> expected(64), got(64);
    tables[0].second->prepareInput(block.data(), 64, 0, 64, 4, expected.data());
    for (const auto& [name, table] : tables) {
      table->prepareInput(block.data(), 64, 0, 64, 4, got.data());
      EXPECT_EQ(std::memcmp(got.data(), expected.data(), 6 * 32 + sizeof(float)), 0)
          << name << ", a block of largest magnitude " << peak(block);
    }
  }
}

// Each fast table's 4-bit products against exact ones (in double, from the
// dequantized weights) on the widths of the real models' inputs (Gemma 4
// E2B's 256, 1536, 2048, 4096 and 12288, Qwen3.5 9B's 4096 and 12288), for
// inputs a decoding step meets: plain, with a few outliers a hundred times
// the rest inside blocks, with blocks of very different sizes, and with
// blocks of zeros.
//
// The float products round each product and each partial sum, an error of
// at most k·2⁻²⁴·Σ_j |w_j·x_j| for k the longest chain of additions (the
// blocks of a row, plus the reductions at the end). An input taken as
// integers is held to a few 2⁻²³ of its block's largest magnitude m_b, which
// adds Σ_j |w_j|·m_b·2⁻²¹ at most. Each product must stay inside the sum of
// the two. Both errors are roundings of about the same size, the one of
// each product and partial sum, the other of the largest input of a block,
// so the root-mean-square error over all rows of a case must stay within
// four times the portable float products' own (it is 1 to 2.5 times here,
// most with outliers); a 16-bit integer per input (15 bits of m_b) is 60 to
// 160 times off.
TEST(KernelTest, FastDotProductsAreAsPreciseAsFloatProductsOnModelShapes) {
  const auto tables = fastTables();
  if (tables.empty()) GTEST_SKIP() << "this processor has no AVX2";
  enum class Input { Plain, Outliers, ScaledBlocks, ZeroBlocks };
  const std::int64_t rows = 16;
  for (const std::int64_t cols : {256, 1536, 2048, 4096, 12288}) {
    for (const int groupSize : {64, 128}) {
      const auto owned = quantize(randomValues(static_cast<std::size_t>(rows * cols), 40 + cols), rows, cols,
                                  groupSize, 4);
      const QuantizedMatrix& matrix = owned->matrix;
      for (const Input kind : {Input::Plain, Input::Outliers, Input::ScaledBlocks, Input::ZeroBlocks}) {
        std::vector<float> x = randomValues(static_cast<std::size_t>(cols), 50 + cols);
        std::mt19937_64 random(60 + cols);
        for (std::int64_t j = 0; j < cols; ++j) {
          float& value = x[static_cast<std::size_t>(j)];
          if (kind == Input::Outliers && random() % 97 == 0) value *= 100.0f;
          if (kind == Input::ScaledBlocks) value *= std::pow(10.0f, static_cast<float>((j / 64) % 7) - 3.0f);
          if (kind == Input::ZeroBlocks && (j / 64) % 3 == 1) value = 0.0f;
        }
        std::vector<float> sums(static_cast<std::size_t>(cols / groupSize), 0.0f);
        for (std::int64_t j = 0; j < cols; ++j) sums[static_cast<std::size_t>(j / groupSize)] += x[j];
        std::vector<double> exact(rows), floatBound(rows), inputBound(rows);
        for (std::int64_t r = 0; r < rows; ++r) {
          const QuantizedRow row = matrix.row(r);
          double absolute = 0.0, weightsByPeak = 0.0;
          for (std::int64_t j = 0; j < cols; ++j) {
            const std::int64_t g = j / groupSize;
            const double w = static_cast<double>(scaleAt(row.scales, g, row.scaleFormat)) *
                                 quantizedCode(row.codes, j, 4) +
                             static_cast<double>(scaleAt(row.biases, g, row.scaleFormat));
            float peak = 0.0f;
            for (std::int64_t i = j / 64 * 64; i < j / 64 * 64 + 64; ++i) peak = std::max(peak, std::fabs(x[i]));
            exact[r] += w * x[j];
            absolute += std::fabs(w * x[j]);
            weightsByPeak += std::fabs(w) * peak;
          }
          floatBound[r] = static_cast<double>(cols / 64 + 16) * std::ldexp(absolute, -24);
          inputBound[r] = std::ldexp(weightsByPeak, -21);
        }
        const auto squaredErrors = [&](const KernelTable& table, bool checkEach, const char* name) {
          std::vector<float> prepared(static_cast<std::size_t>(cols));
          table.prepareInput(x.data(), cols, 0, cols, 4, prepared.data());
          double squares = 0.0;
          for (std::int64_t r = 0; r < rows; r += kDotRows) {
            const auto count = static_cast<int>(std::min<std::int64_t>(kDotRows, rows - r));
            float got[kDotRows];
            table.dotQuantized(matrix.row(r), count, prepared.data(), sums.data(), got);
            for (int i = 0; i < count; ++i) {
              const double error = got[i] - exact[r + i];
              squares += error * error;
              if (checkEach) {
                EXPECT_LE(std::fabs(error), floatBound[r + i] + inputBound[r + i])
                    << name << ", " << cols << " columns, groups of " << groupSize << ", input kind "
                    << static_cast<int>(kind) << ", row " << r + i;
              }
            }
          }
          return squares;
        };
        const double floatSquares = squaredErrors(portableKernels(), true, "portable");
        for (const auto& [name, table] : tables) {
          const double squares = squaredErrors(*table, true, name);
          EXPECT_LE(std::sqrt(squares), 4.0 * std::sqrt(floatSquares))
              << name << ", " << cols << " columns, groups of " << groupSize << ", input kind "
              << static_cast<int>(kind);
        }
      }
    }
  }
}

TEST(KernelTest, FastKernelsAgreeWithThePortableOnes) {
  const auto tables = fastTables();
  if (tables.empty()) GTEST_SKIP() << "this processor has no AVX2";
  const KernelTable& portable = portableKernels();
  for (const auto& [name, fast] : tables) {
    SCOPED_TRACE(name);
    // Lengths with remainders of every kind past the widest blocks.
    const std::vector<float> a = randomValues(100, 6), b = randomValues(100, 7);
    for (std::int64_t n : {100, 60, 13}) {
      EXPECT_NEAR(portable.dot(a.data(), b.data(), n), fast->dot(a.data(), b.data(), n), 1e-4f) << n << " floats";
      const double squares = portable.sumSquares(a.data(), n);
      EXPECT_NEAR(fast->sumSquares(a.data(), n), squares, 1e-14 * squares) << n << " floats";
      // Scaled, with and without a weight, set and added: the same floats.
      for (const float* weight : {b.data(), static_cast<const float*>(nullptr)}) {
        for (const bool accumulate : {false, true}) {
          std::vector<float> expected = b, got = b;
          portable.scale(a.data(), 0.37f, weight, n, expected.data(), accumulate);
          fast->scale(a.data(), 0.37f, weight, n, got.data(), accumulate);
          EXPECT_EQ(got, expected) << n << " floats, weighted " << (weight != nullptr) << ", added " << accumulate;
        }
      }
    }
    // Rows 210 floats apart, of widths with whole blocks and tails, and
    // counts of one tile, several, and none (the sum is then zero).
    const std::vector<float> rows = randomValues(210 * 70, 12), weights = randomValues(70, 13);
    for (const auto& [count, dim] : {std::pair{5, 75}, std::pair{70, 200}, std::pair{0, 40}}) {
      std::vector<float> sum1(static_cast<std::size_t>(dim)), sum2(sum1.size(), 1.0f);
      portable.weightedRows(rows.data(), 210, weights.data(), count, dim, sum1.data());
      fast->weightedRows(rows.data(), 210, weights.data(), count, dim, sum2.data());
      for (std::size_t i = 0; i < sum1.size(); ++i) {
        EXPECT_NEAR(sum1[i], sum2[i], 1e-4f) << count << " rows of " << dim << ", element " << i;
      }
    }
  }
}

// The weights of a GEMM tile expanded by each fast table: the same floats as
// its own dequantize gives (so prompts keep their numerics), and close to
// the portable ones, for both group sizes and scale formats, from the first
// column and from a later one.
TEST(KernelTest, ExpandedTilesHoldTheDequantizedWeights) {
  const std::int64_t rows = kTileCols + 3, cols = 512;
  const auto tables = fastTables();
  if (tables.empty()) GTEST_SKIP() << "this processor has no AVX2";
  for (const int groupSize : {64, 128}) {
    const auto owned = quantize(randomValues(static_cast<std::size_t>(rows * cols), 14), rows, cols, groupSize, 4);
    std::vector<float> scales, biases;
    for (std::uint16_t bits : owned->tensor.scales) scales.push_back(bf16ToFloat(bits));
    for (std::uint16_t bits : owned->tensor.biases) biases.push_back(bf16ToFloat(bits));
    QuantizedMatrix floatScales = owned->matrix;
    floatScales.scales = reinterpret_cast<const std::byte*>(scales.data());
    floatScales.biases = reinterpret_cast<const std::byte*>(biases.data());
    floatScales.scaleFormat = ScaleFormat::F32;
    for (const QuantizedMatrix& matrix : {owned->matrix, floatScales}) {
      for (const auto& [begin, count] : {std::pair<std::int64_t, std::int64_t>{0, 512}, {128, 256}, {448, 64}}) {
        std::vector<float> expected(static_cast<std::size_t>(count * kTileCols));
        portableKernels().expandTile(matrix.row(2), begin, count, expected.data());
        for (const auto& [name, table] : tables) {
          std::vector<float> tile(expected.size()), row(static_cast<std::size_t>(count));
          table->expandTile(matrix.row(2), begin, count, tile.data());
          for (int c = 0; c < kTileCols; ++c) {
            table->dequantize(matrix.row(2 + c), begin, count, row.data());
            for (std::int64_t kk = 0; kk < count; ++kk) {
              const auto i = static_cast<std::size_t>(kk * kTileCols + c);
              ASSERT_EQ(tile[i], row[static_cast<std::size_t>(kk)]) << name << ", row " << c << ", column " << kk;
              ASSERT_NEAR(tile[i], expected[i], 1e-6f * (1.0f + std::fabs(expected[i]))) << name;
            }
          }
        }
      }
    }
  }
}

// A single token's gated MLP, whose threads form the down product's input
// piece by piece as they compute it, gives what its products one after the
// other give, to the bit: for 4- and 8-bit weights, groups of 64 and of 128
// (pieces of 128 rows), a dense down product, and an input too narrow for
// every thread to get a piece.
TEST(GatedMlpTest, OneTokenEqualsItsProductsInTurn) {
  struct Case {
    int bits;
    int groupSize;
    std::int64_t width;  // of the gated rows
    bool denseDown;
  };
  const std::int64_t hidden = 256;
  ThreadPool pool(4);
  MemoryLedger ledger;
  for (const Case c : {Case{4, 64, 1536, false}, Case{4, 128, 1280, false}, Case{8, 64, 640, false},
                       Case{4, 64, 128, false}, Case{4, 64, 704, true}}) {
    const auto matrix = [&](std::int64_t rows, std::int64_t cols, int seed) {
      const auto owned = quantize(randomValues(static_cast<std::size_t>(rows * cols), seed), rows, cols,
                                  c.groupSize, c.bits);
      return Linear::quantized(owned->matrix, owned);
    };
    GatedMlp mlp{matrix(c.width, hidden, 1), matrix(c.width, hidden, 2), matrix(hidden, c.width, 3)};
    if (c.denseDown) {
      mlp.down = Linear::dense(std::make_shared<std::vector<float>>(
                                   randomValues(static_cast<std::size_t>(hidden * c.width), 3)),
                               hidden, c.width);
    }
    const std::vector<float> x = randomValues(static_cast<std::size_t>(hidden), 4);
    std::vector<float> gate(static_cast<std::size_t>(c.width)), up(gate.size());
    std::vector<float> expected(static_cast<std::size_t>(hidden)), got(expected.size());
    mlp.gate.apply(x.data(), 1, gate.data(), pool);
    mlp.up.apply(x.data(), 1, up.data(), pool);
    kSilu.gateBlock(gate.data(), up.data(), c.width);
    mlp.down.apply(gate.data(), 1, expected.data(), pool);
    mlp.apply(x.data(), 1, got.data(), kSilu, ledger, pool);
    EXPECT_EQ(got, expected) << c.bits << " bits, groups of " << c.groupSize << ", " << c.width << " gated rows"
                             << (c.denseDown ? ", dense down product" : "");
  }
}

TEST(DenseLinearTest, ProductsMatchTheFloatReference) {
  const std::int64_t rows = 19, cols = 70;
  auto weights = std::make_shared<std::vector<float>>(randomValues(static_cast<std::size_t>(rows * cols), 10));
  const Linear linear = Linear::dense(weights, rows, cols);
  ThreadPool pool(2);
  for (std::int64_t tokens : {1, 7}) {
    const std::vector<float> x = randomValues(static_cast<std::size_t>(tokens * cols), 11);
    std::vector<float> y(static_cast<std::size_t>(tokens * rows));
    linear.apply(x.data(), tokens, y.data(), pool);
    for (std::int64_t t = 0; t < tokens; ++t) {
      for (std::int64_t r = 0; r < rows; ++r) {
        double expected = 0.0;
        for (std::int64_t j = 0; j < cols; ++j) expected += static_cast<double>((*weights)[r * cols + j]) * x[t * cols + j];
        ASSERT_NEAR(y[t * rows + r], expected, 1e-4 * (1.0 + std::fabs(expected)));
      }
    }
  }
}

}  // namespace
}  // namespace tovrin::lm::testing
