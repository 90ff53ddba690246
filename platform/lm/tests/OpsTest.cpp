// The elementwise and per-vector operations of the transformer layers
// against double-precision references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RandomValues.h"
#include "engine/Ops.h"

namespace tovrin::lm::testing {
namespace {

using namespace engine;

TEST(OpsTest, TanhIsWithinAUnitInTheLastPlace) {
  const float inf = std::numeric_limits<float>::infinity();
  // Zero and tiny values (which must come back unchanged), both sides of
  // the 1e-4 switch, the range the activations use, and values where tanh
  // is ±1 in floats.
  const float cases[] = {0.0f, 1e-30f, 3e-5f, 9.99e-5f, 1.001e-4f, 0.001f, 0.1f, 0.5f, 1.0f,
                         2.5f, 7.0f,   9.0f,  20.0f,    100.0f,    1e30f,  inf};
  for (float magnitude : cases) {
    for (float x : {magnitude, -magnitude}) {
      const auto expected = static_cast<float>(std::tanh(static_cast<double>(x)));
      const float got = tanhFloat(x);
      EXPECT_LE(std::fabs(got - expected), std::fabs(std::nextafter(expected, 0.0f) - expected)) << "tanh(" << x << ")";
      EXPECT_EQ(std::signbit(got), std::signbit(x)) << "tanh(" << x << ")";
    }
  }
  EXPECT_TRUE(std::isnan(tanhFloat(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_NEAR(geluTanh(1.0f), 0.841192f, 1e-6f);
}

TEST(OpsTest, RmsNormMatchesTheDoubleReference) {
  // Lengths with and without a remainder past the eight partial sums; in
  // place and into another buffer, with and without a weight.
  for (std::int64_t n : {1, 7, 8, 13, 1536}) {
    const std::vector<float> x = randomValues(static_cast<std::size_t>(n), 21);
    const std::vector<float> weight = randomValues(static_cast<std::size_t>(n), 22);
    double sumSquares = 0.0;
    for (float value : x) sumSquares += static_cast<double>(value) * value;
    const double inverse = 1.0 / std::sqrt(sumSquares / static_cast<double>(n) + 1e-6);
    std::vector<float> out(x.size()), inPlace = x;
    rmsNorm(x.data(), weight.data(), 1e-6f, n, out.data());
    rmsNorm(inPlace.data(), nullptr, 1e-6f, n, inPlace.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_NEAR(out[i], x[i] * inverse * weight[i], 1e-6 * (1.0 + std::fabs(out[i]))) << n << " features, " << i;
      EXPECT_NEAR(inPlace[i], x[i] * inverse, 1e-6 * (1.0 + std::fabs(inPlace[i]))) << n << " features, " << i;
    }
  }
}

}  // namespace
}  // namespace tovrin::lm::testing
