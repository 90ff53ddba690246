/*
 * Turns a float matrix into packed integer codes with a bfloat16 scale and bias per group. Each
 * group is handled independently: its extremes give a step, the step is adjusted so that the
 * dominant extreme falls on the grid, and the values are then rounded to codes and packed into the
 * row's words. Rows start on a word boundary, so no word is shared between two rows.
 */
#include "engine/Quantizer.h"

#include <algorithm>
#include <cmath>

#include "engine/HalfFloat.h"

namespace tovrin::lm::engine {

QuantizedTensor quantizeAffine(const float* weights, std::int64_t rows, std::int64_t cols, int groupSize, int bits) {
  QuantizedTensor result;
  const std::int64_t groups = cols / groupSize;
  const std::int64_t wordsPerRow = cols * bits / 32;
  const auto levels = static_cast<float>((1 << bits) - 1);
  result.codes.assign(static_cast<std::size_t>(rows * wordsPerRow), 0);
  result.scales.resize(static_cast<std::size_t>(rows * groups));
  result.biases.resize(static_cast<std::size_t>(rows * groups));
  for (std::int64_t r = 0; r < rows; ++r) {
    std::uint32_t* words = result.codes.data() + r * wordsPerRow;
    for (std::int64_t g = 0; g < groups; ++g) {
      const float* w = weights + r * cols + g * groupSize;
      const float high = *std::max_element(w, w + groupSize);
      const float low = *std::min_element(w, w + groupSize);
      // The floor keeps the divisions below defined when all values of a group are equal.
      float scale = std::max((high - low) / levels, 1e-7f);
      // The edge with the larger magnitude is represented exactly.
      const bool lowEdge = std::fabs(low) > std::fabs(high);
      const float edge = lowEdge ? low : high;
      // A negative scale lets codes count down from the high edge. With 4 bits and a group from
      // -0.5 to 1, the scale is -0.1 and the bias 1, so 1 gets code 0 and -0.5 gets code 15.
      if (!lowEdge) scale = -scale;
      const float q0 = std::rint(edge / scale);
      float bias = 0.0f;
      // An all-zero group gives q0 = 0; it keeps the floor as its scale and a bias of 0, and its
      // codes are all 0.
      if (q0 != 0.0f) {
        scale = edge / q0;
        bias = edge;
      }
      result.scales[static_cast<std::size_t>(r * groups + g)] = floatToBf16(scale);
      result.biases[static_cast<std::size_t>(r * groups + g)] = floatToBf16(bias);
      for (int j = 0; j < groupSize; ++j) {
        const float code = std::clamp(std::rint((w[j] - bias) / scale), 0.0f, levels);
        const std::uint64_t bit = static_cast<std::uint64_t>(g * groupSize + j) * static_cast<std::uint64_t>(bits);
        const auto value = static_cast<std::uint64_t>(code) << (bit % 32);
        words[bit / 32] |= static_cast<std::uint32_t>(value);
        // A code can straddle two words. With 6 bits, code 5 starts at bit 30: its low 2 bits end
        // word 0 and its high 4 bits begin word 1.
        if ((bit % 32) + static_cast<std::uint64_t>(bits) > 32) words[bit / 32 + 1] |= static_cast<std::uint32_t>(value >> 32);
      }
    }
  }
  return result;
}

}  // namespace tovrin::lm::engine
