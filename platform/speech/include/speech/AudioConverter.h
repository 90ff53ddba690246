// Converts samples captured at any rate to the speech models' input format:
// 32-bit float, one channel, 16,000 samples per second.
#pragma once

#include <span>
#include <vector>

namespace tovrin::speech {

class AudioConverter {
 public:
  static constexpr int kTargetSampleRate = 16000;

  // Resamples mono `samples` taken at `sampleRate`. A rate that is not a
  // finite number that rounds to between 1 and the largest int throws
  // AudioError. Empty input gives empty output.
  std::vector<float> convert(std::span<const float> samples, double sampleRate) const;
};

}  // namespace tovrin::speech
