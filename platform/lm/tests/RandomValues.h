// Test support: reproducible standard-normal values for weights and inputs.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace tovrin::lm::testing {

inline std::vector<float> randomValues(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> distribution(0.0f, 1.0f);
  std::vector<float> values(count);
  for (float& value : values) value = distribution(random);
  return values;
}

}  // namespace tovrin::lm::testing
