#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/FloatKernels.h"
#include "foundation/VectorExp.h"

namespace tovrin::foundation {
namespace {

std::vector<std::pair<std::string, const FloatKernels*>> everyVersion() {
  std::vector<std::pair<std::string, const FloatKernels*>> versions{{"portable", &portableFloatKernels()}};
  if (const FloatKernels* k = avx2FloatKernels()) versions.emplace_back("AVX2", k);
  if (const FloatKernels* k = avx512FloatKernels()) versions.emplace_back("AVX-512", k);
  return versions;
}

// What expShifted promises for one value: e^(value − shift), the difference
// taken in float, 0 below the smallest normal float, e^88 above 88.
double expected(float value, float shift) {
  const float x = value - shift;
  if (x < kExpUnderflow) return 0.0;
  return std::exp(std::min(static_cast<double>(x), static_cast<double>(kExpOverflow)));
}

// Units in the last place of a float near `reference` (taken at least at the
// smallest normal float).
double ulpsApart(float got, double reference) {
  const double ulp = std::ldexp(1.0, std::ilogb(std::max(reference, static_cast<double>(FLT_MIN))) - 23);
  return std::fabs(static_cast<double>(got) - reference) / ulp;
}

// Runs `version` on `values` and checks every result, the sum, and that the
// floats past the end are left alone.
void checkAgainstStdExp(const FloatKernels& version, std::vector<float> values, float shift) {
  const std::size_t n = values.size();
  values.push_back(-7.0f);  // beyond n: must stay as it is
  const std::vector<float> original = values;
  const float sum = version.expShifted(values.data(), static_cast<std::int64_t>(n), shift);
  double expectedSum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = expected(original[i], shift);
    expectedSum += e;
    if (e == 0.0) {
      EXPECT_EQ(values[i], 0.0f) << "e^(" << original[i] << " - " << shift << ")";
    } else {
      EXPECT_LE(ulpsApart(values[i], e), 2.0) << "e^(" << original[i] << " - " << shift << ") gave " << values[i];
    }
  }
  EXPECT_EQ(values[n], -7.0f) << n << " values";
  // (A few values near e^88 add up past the largest float.)
  if (expectedSum <= FLT_MAX) {
    EXPECT_NEAR(sum, expectedSum, 1e-5 * expectedSum + 1e-30) << n << " values";
  }
}

TEST(ExpShiftedTest, EveryVersionIsWithinTwoUlpsOfStdExpOverTheSoftmaxRange) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<float> scores(-110.0f, 10.0f);
  for (const auto& [name, version] : everyVersion()) {
    SCOPED_TRACE(name);
    // Lengths with every kind of remainder past the vector widths.
    for (std::size_t n : {0, 1, 7, 8, 9, 16, 23, 100, 4099}) {
      for (float shift : {0.0f, 9.5f, -3.25f}) {
        std::vector<float> values(n);
        for (float& v : values) v = scores(random);
        checkAgainstStdExp(*version, values, shift);
      }
    }
  }
}

TEST(ExpShiftedTest, EdgesOfTheRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float edge = kExpUnderflow;
  const std::vector<float> values{0.0f,
                                  -0.0f,
                                  1e-8f,
                                  -1e-8f,
                                  0.34657359f,  // ln 2 / 2, where the reduction switches n
                                  -0.34657359f,
                                  -1.0f,
                                  -60.0f,
                                  -87.0f,
                                  std::nextafter(edge, 0.0f),
                                  edge,
                                  std::nextafter(edge, -inf),
                                  -87.5f,
                                  -88.0f,
                                  -103.0f,
                                  -1000.0f,
                                  -inf,
                                  -FLT_MAX,
                                  87.0f,
                                  88.0f,
                                  88.5f,
                                  1000.0f};
  for (const auto& [name, version] : everyVersion()) {
    SCOPED_TRACE(name);
    checkAgainstStdExp(*version, values, 0.0f);
    // The largest score of a softmax gets exactly 1.
    std::vector<float> largest{2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f};
    EXPECT_EQ(version->expShifted(largest.data(), 9, 2.5f), 9.0f);
    for (float v : largest) EXPECT_EQ(v, 1.0f);
  }
}

}  // namespace
}  // namespace tovrin::foundation
