#include "foundation/Gemm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/FloatKernels.h"
#include "foundation/PackedWeights.h"
#include "foundation/ThreadPool.h"

namespace tovrin::foundation {
namespace {

std::vector<float> randomValues(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> normal;
  std::vector<float> values(count);
  for (float& v : values) v = normal(random);
  return values;
}

std::vector<std::pair<std::string, const FloatKernels*>> everyVersion() {
  std::vector<std::pair<std::string, const FloatKernels*>> versions{{"portable", &portableFloatKernels()}};
  if (const FloatKernels* k = avx2FloatKernels()) versions.emplace_back("AVX2", k);
  if (const FloatKernels* k = avx512FloatKernels()) versions.emplace_back("AVX-512", k);
  return versions;
}

// Row-major weights [outputs, inputs] cut into panels when asked.
class RowMajorPanels final : public PanelSource {
 public:
  RowMajorPanels(const std::vector<float>& w, std::int64_t outputs, std::int64_t inputs)
      : w_(w), outputs_(outputs), inputs_(inputs) {}

  const float* panel(std::int64_t p, std::int64_t k0, std::int64_t kc, float* buffer) const override {
    for (std::int64_t kk = 0; kk < kc; ++kk) {
      for (std::int64_t c = 0; c < kTileCols; ++c) {
        const std::int64_t o = p * kTileCols + c;
        buffer[kk * kTileCols + c] = o < outputs_ ? w_[static_cast<std::size_t>(o * inputs_ + k0 + kk)] : 0.0f;
      }
    }
    return buffer;
  }

 private:
  const std::vector<float>& w_;
  std::int64_t outputs_, inputs_;
};

TEST(FloatKernelsTest, EveryVersionAgreesWithThePortableOne) {
  const FloatKernels& portable = portableFloatKernels();
  for (const auto& [name, version] : everyVersion()) {
    SCOPED_TRACE(name);
    // Lengths with remainders of every kind past the widest blocks.
    const std::vector<float> a = randomValues(100, 6), b = randomValues(100, 7);
    for (std::int64_t n : {100, 60, 13, 0}) {
      EXPECT_NEAR(portable.dot(a.data(), b.data(), n), version->dot(a.data(), b.data(), n), 1e-4f) << n << " floats";
    }
    // Tiles of every height the version takes, added to y and not.
    const std::vector<float> w = randomValues(static_cast<std::size_t>(kTileCols * 9), 8);
    const std::vector<float> x = randomValues(static_cast<std::size_t>(kMaxTileRows * 9), 9);
    ASSERT_LE(version->tileRows, kMaxTileRows);
    for (int rows = 1; rows <= version->tileRows; ++rows) {
      for (bool accumulate : {false, true}) {
        std::vector<float> y1(static_cast<std::size_t>(rows * kTileCols), 1.0f), y2 = y1;
        portable.gemmTile(x.data(), 9, w.data(), 9, y1.data(), kTileCols, rows, accumulate);
        version->gemmTile(x.data(), 9, w.data(), 9, y2.data(), kTileCols, rows, accumulate);
        for (std::size_t i = 0; i < y1.size(); ++i) EXPECT_NEAR(y1[i], y2[i], 1e-4f) << rows << " rows";
      }
    }
  }
}

// A tile of inputs laid out step by step sums the same products in the same
// order as one of rows as they lie: bit for bit, for every height.
TEST(FloatKernelsTest, StripTilesSumAsRowTiles) {
  const std::int64_t k = 37;
  const std::vector<float> w = randomValues(static_cast<std::size_t>(kTileCols * k), 10);
  const std::vector<float> x = randomValues(static_cast<std::size_t>(kMaxTileRows * k), 11);
  for (const auto& [name, version] : everyVersion()) {
    // x[t][kk] at strip[kk·tileRows + t]; the rows a short tile leaves are NaN,
    // which would show in its sums if it read them.
    std::vector<float> strip(static_cast<std::size_t>(version->tileRows * k), std::nanf(""));
    for (int rows = 1; rows <= version->tileRows; ++rows) {
      for (std::int64_t kk = 0; kk < k; ++kk) {
        for (int t = 0; t < rows; ++t) {
          strip[static_cast<std::size_t>(kk * version->tileRows + t)] = x[static_cast<std::size_t>(t * k + kk)];
        }
      }
      for (bool accumulate : {false, true}) {
        std::vector<float> expected = randomValues(static_cast<std::size_t>(rows * kTileCols), 12), y = expected;
        version->gemmTile(x.data(), k, w.data(), k, expected.data(), kTileCols, rows, accumulate);
        version->gemmStripTile(strip.data(), w.data(), k, y.data(), rows, accumulate);
        EXPECT_EQ(y, expected) << name << ", " << rows << " rows" << (accumulate ? ", added" : "");
      }
      std::fill(strip.begin(), strip.end(), std::nanf(""));
    }
  }
}

// A tile over two panels gives each panel the sums a tile of its own gives:
// bit for bit, for every height, added to y and not, of rows as they lie
// and of a strip.
TEST(FloatKernelsTest, PairTilesSumAsSingleTiles) {
  const std::int64_t k = 37, ldy = 2 * kTileCols + 3;
  const std::vector<float> w0 = randomValues(static_cast<std::size_t>(kTileCols * k), 13);
  const std::vector<float> w1 = randomValues(static_cast<std::size_t>(kTileCols * k), 14);
  const std::vector<float> x = randomValues(static_cast<std::size_t>(kMaxTileRows * k), 15);
  for (const auto& [name, version] : everyVersion()) {
    if (version->gemmTilePair == nullptr || version->gemmStripTilePair == nullptr) continue;
    for (int rows = 1; rows <= version->tileRows; ++rows) {
      for (bool accumulate : {false, true}) {
        SCOPED_TRACE(name + ", " + std::to_string(rows) + " rows" + (accumulate ? ", added" : ""));
        // Rows as they lie: both panels' sums in one y, side by side.
        std::vector<float> expected = randomValues(static_cast<std::size_t>(rows * ldy), 16), y = expected;
        version->gemmTile(x.data(), k, w0.data(), k, expected.data(), ldy, rows, accumulate);
        version->gemmTile(x.data(), k, w1.data(), k, expected.data() + kTileCols, ldy, rows, accumulate);
        version->gemmTilePair(x.data(), k, w0.data(), w1.data(), k, y.data(), y.data() + kTileCols, ldy, rows,
                              accumulate);
        EXPECT_EQ(y, expected);
        // A strip (its rows read as one run), each panel's sums apart.
        const std::size_t size = static_cast<std::size_t>(rows * kTileCols);
        std::vector<float> expected0 = randomValues(size, 17), expected1 = randomValues(size, 18);
        std::vector<float> y0 = expected0, y1 = expected1;
        version->gemmStripTile(x.data(), w0.data(), k, expected0.data(), rows, accumulate);
        version->gemmStripTile(x.data(), w1.data(), k, expected1.data(), rows, accumulate);
        version->gemmStripTilePair(x.data(), w0.data(), w1.data(), k, y0.data(), y1.data(), rows, accumulate);
        EXPECT_EQ(y0, expected0);
        EXPECT_EQ(y1, expected1);
      }
    }
  }
}

// Products against a reference in double precision, of shapes with every
// kind of tail: rows past a tile and past a block, outputs past a panel,
// inputs past a slice; strided input and output rows; two products sharing
// their input, one with a bias, one with its weights packed at the start.
TEST(GemmTest, ProductsMatchTheReferenceForEveryShapeAndVersion) {
  ThreadPool pool(4);
  struct Shape {
    std::int64_t rows, outputs, inputs;
  };
  for (const Shape& s : {Shape{1, 1, 1}, Shape{7, 17, 33}, Shape{13, 64, 300}, Shape{300, 37, 513},
                         Shape{3, 70, 8}, Shape{250, 40, 20}, Shape{400, 200, 256}}) {
    SCOPED_TRACE(std::to_string(s.rows) + "×" + std::to_string(s.outputs) + "×" + std::to_string(s.inputs));
    const std::int64_t ldx = s.inputs + 3;
    const std::vector<float> x = randomValues(static_cast<std::size_t>(s.rows * ldx), 1);
    const std::vector<float> w1 = randomValues(static_cast<std::size_t>(s.outputs * s.inputs), 2);
    const std::vector<float> w2 = randomValues(static_cast<std::size_t>((s.outputs + 5) * s.inputs), 3);
    const std::vector<float> bias = randomValues(static_cast<std::size_t>(s.outputs), 4);
    const auto reference = [&](const std::vector<float>& w, const float* b, std::int64_t r, std::int64_t o) {
      double sum = b != nullptr ? b[o] : 0.0;
      for (std::int64_t i = 0; i < s.inputs; ++i) sum += double{x[static_cast<std::size_t>(r * ldx + i)]} * w[o * s.inputs + i];
      return sum;
    };
    const RowMajorPanels panels1(w1, s.outputs, s.inputs);
    const PackedWeights panels2(w2.data(), s.outputs + 5, s.inputs, pool);
    for (const auto& [name, version] : everyVersion()) {
      // y1 rows lie wider apart than the outputs; what lies between stays.
      const std::int64_t ldy1 = s.outputs + 2;
      std::vector<float> y1(static_cast<std::size_t>(s.rows * ldy1), 7.0f);
      std::vector<float> y2(static_cast<std::size_t>(s.rows * (s.outputs + 5)));
      const GemmOutput outputs[] = {{&panels1, s.outputs, bias.data(), y1.data(), ldy1},
                                    {&panels2, s.outputs + 5, nullptr, y2.data(), s.outputs + 5}};
      gemm(*version, x.data(), s.rows, ldx, s.inputs, outputs, pool);
      double worst = 0;
      for (std::int64_t r = 0; r < s.rows; ++r) {
        for (std::int64_t o = 0; o < s.outputs; ++o) {
          worst = std::max(worst, std::fabs(y1[static_cast<std::size_t>(r * ldy1 + o)] - reference(w1, bias.data(), r, o)));
        }
        for (std::int64_t o = s.outputs; o < ldy1; ++o) ASSERT_EQ(y1[static_cast<std::size_t>(r * ldy1 + o)], 7.0f) << name;
        for (std::int64_t o = 0; o < s.outputs + 5; ++o) {
          worst = std::max(worst, std::fabs(y2[static_cast<std::size_t>(r * (s.outputs + 5) + o)] - reference(w2, nullptr, r, o)));
        }
      }
      EXPECT_LT(worst, 1e-3) << name;
    }
  }
}

// Threads keep a group's slices from one task to the next; a second call
// with the same output and source, whose weights changed in between, must
// still ask for them again.
TEST(GemmTest, EachCallTakesTheWeightsAsTheyAreThen) {
  ThreadPool pool(4);
  const std::int64_t rows = 400, outputs = 40, inputs = 300;
  const std::vector<float> x = randomValues(static_cast<std::size_t>(rows * inputs), 1);
  std::vector<float> w = randomValues(static_cast<std::size_t>(outputs * inputs), 2);
  const RowMajorPanels panels(w, outputs, inputs);
  std::vector<float> y(static_cast<std::size_t>(rows * outputs));
  const GemmOutput output{&panels, outputs, nullptr, y.data(), outputs};
  for (const auto& [name, version] : everyVersion()) {
    for (std::uint64_t seed : {3, 4}) {
      gemm(*version, x.data(), rows, inputs, inputs, {&output, 1}, pool);
      double worst = 0;
      for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t o = 0; o < outputs; ++o) {
          double sum = 0;
          for (std::int64_t i = 0; i < inputs; ++i) {
            sum += double{x[static_cast<std::size_t>(r * inputs + i)]} * w[static_cast<std::size_t>(o * inputs + i)];
          }
          worst = std::max(worst, std::fabs(y[static_cast<std::size_t>(r * outputs + o)] - sum));
        }
      }
      EXPECT_LT(worst, 1e-3) << name << ", weights " << seed;
      w = randomValues(w.size(), seed);
    }
  }
}

TEST(GemmTest, NoInputsGiveTheBias) {
  ThreadPool pool(2);
  const std::vector<float> none, bias{1.0f, -2.0f, 3.0f};
  const RowMajorPanels panels(none, 3, 0);
  std::vector<float> y(6, 9.0f);
  const GemmOutput outputs[] = {{&panels, 3, bias.data(), y.data(), 3}};
  gemm(portableFloatKernels(), nullptr, 2, 0, 0, outputs, pool);
  EXPECT_EQ(y, (std::vector<float>{1.0f, -2.0f, 3.0f, 1.0f, -2.0f, 3.0f}));
}

TEST(GemmTest, PackedWeightsMultiplyAsTheRowMajorOnes) {
  ThreadPool pool(3);
  const std::int64_t rows = 9, outputs = 21, inputs = 300;
  const std::vector<float> x = randomValues(static_cast<std::size_t>(rows * inputs), 5);
  const std::vector<float> w = randomValues(static_cast<std::size_t>(outputs * inputs), 6);
  const std::vector<float> bias = randomValues(static_cast<std::size_t>(outputs), 7);
  const PackedWeights packed(w.data(), outputs, inputs, pool);
  EXPECT_EQ(packed.outputs(), outputs);
  EXPECT_EQ(packed.inputs(), inputs);
  for (const auto& [name, version] : everyVersion()) {
    const RowMajorPanels panels(w, outputs, inputs);
    std::vector<float> expected(static_cast<std::size_t>(rows * outputs)), y(expected.size());
    const GemmOutput output{&panels, outputs, bias.data(), expected.data(), outputs};
    gemm(*version, x.data(), rows, inputs, inputs, {&output, 1}, pool);
    packed.multiply(*version, x.data(), rows, inputs, bias.data(), y.data(), outputs, pool);
    EXPECT_EQ(y, expected) << name;
  }
}

}  // namespace
}  // namespace tovrin::foundation
