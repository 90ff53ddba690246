// The elementwise and per-vector operations of the transformer layers
// against double-precision references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <limits>
#include <vector>

#include "RandomValues.h"
#include "engine/Kernels.h"
#include "engine/Ops.h"

namespace tovrin::lm::testing {
namespace {

using namespace engine;

// The portable kernel table and the vector ones this processor runs.
std::vector<const KernelTable*> allTables() {
  std::vector<const KernelTable*> tables{&portableKernels()};
  for (const KernelTable* table : {avx2Kernels(), avx512Kernels()}) {
    if (table != nullptr) tables.push_back(table);
  }
  return tables;
}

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

TEST(OpsTest, SoftCapAgreesWithTanhOneValueAtATime) {
  // Logits of both signs around zero, in the range models give, and far
  // past the cap, at lengths that leave a tail past the vector width and
  // past a stretch of exponentials.
  std::vector<float> logits = randomValues(1000, 53);
  for (float& logit : logits) logit *= 40.0f;
  for (float edge : {0.0f, -0.0f, 1e-30f, -1e-6f, 1e-3f, 29.9f, -30.0f, 300.0f, -1e4f, 1e30f}) logits.push_back(edge);
  const float cap = 30.0f;
  for (const KernelTable* table : allTables()) {
    const KernelOverride chosen(*table);
    for (std::size_t n : {std::size_t{1}, std::size_t{13}, logits.size()}) {
      std::vector<float> capped(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(n));
      softCap(capped.data(), static_cast<std::int64_t>(n), cap);
      for (std::size_t i = 0; i < n; ++i) {
        const float expected = cap * tanhFloat(logits[i] / cap);
        ASSERT_NEAR(capped[i], expected, 2e-6f * cap) << n << " values, logit " << logits[i];
        ASSERT_EQ(std::signbit(capped[i]), std::signbit(logits[i])) << "logit " << logits[i];
      }
    }
  }
}

TEST(OpsTest, RmsNormMatchesTheDoubleReference) {
  // Lengths with and without remainders past the vectors of every table; in
  // place and into another buffer, with and without a weight, and added to
  // a buffer, which must receive exactly the values rmsNorm gives.
  for (const KernelTable* table : allTables()) {
    const KernelOverride chosen(*table);
    for (std::int64_t n : {1, 7, 8, 13, 27, 1536}) {
      const std::vector<float> x = randomValues(static_cast<std::size_t>(n), 21);
      const std::vector<float> weight = randomValues(static_cast<std::size_t>(n), 22);
      const std::vector<float> stream = randomValues(static_cast<std::size_t>(n), 23);
      double sumSquares = 0.0;
      for (float value : x) sumSquares += static_cast<double>(value) * value;
      const double inverse = 1.0 / std::sqrt(sumSquares / static_cast<double>(n) + 1e-6);
      std::vector<float> out(x.size()), inPlace = x, added = stream;
      rmsNorm(x.data(), weight.data(), 1e-6f, n, out.data());
      rmsNorm(inPlace.data(), nullptr, 1e-6f, n, inPlace.data());
      addRmsNorm(x.data(), weight.data(), 1e-6f, n, added.data());
      for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(out[i], x[i] * inverse * weight[i], 1e-6 * (1.0 + std::fabs(out[i]))) << n << " features, " << i;
        EXPECT_NEAR(inPlace[i], x[i] * inverse, 1e-6 * (1.0 + std::fabs(inPlace[i]))) << n << " features, " << i;
        EXPECT_EQ(added[i], stream[i] + out[i]) << n << " features, " << i;
      }
    }
  }
}

TEST(OpsTest, GatedBlocksAgreeWithOneValueAtATime) {
  // Generated gates over the range activations reach, and the values where
  // the exponential saturates or flushes to zero, at lengths that leave a
  // tail past the vector width and past a stretch of exponentials.
  std::vector<float> gates = randomValues(1000, 51);
  for (float& gate : gates) gate *= 4.0f;
  for (float edge : {0.0f, -0.0f, 1e-6f, 30.0f, -30.0f, 60.0f, -60.0f, 100.0f, -100.0f, 1e4f, -1e4f}) {
    gates.push_back(edge);
  }
  const std::vector<float> ups = randomValues(gates.size(), 52);
  for (const KernelTable* table : allTables()) {
    const KernelOverride chosen(*table);
    struct Form {
      const char* name;
      const Activation* activation;
      float (*one)(float);
    };
    for (const auto& [name, activation, one] : {Form{"silu", &kSilu, silu}, Form{"gelu", &kGeluTanh, geluTanh}}) {
      for (std::size_t n : {std::size_t{1}, std::size_t{13}, gates.size()}) {
        SCOPED_TRACE(std::string(name) + ", " + std::to_string(n) + " values");
        std::vector<float> block(gates.begin(), gates.begin() + static_cast<std::ptrdiff_t>(n));
        activation->gateBlock(block.data(), ups.data(), static_cast<std::int64_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
          const float expected = one(gates[i]) * ups[i];
          ASSERT_NEAR(block[i], expected, 1e-6f * std::max(1.0f, std::fabs(expected))) << "gate " << gates[i];
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovrin::lm::testing
