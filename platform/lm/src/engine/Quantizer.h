// MLX's affine quantization of a float matrix, as its converter does it:
// per group of groupSize values along a row, codes of `bits` bits with a
// bfloat16 scale and bias such that w ≈ scale·code + bias. Used to write
// test and benchmark models in the MLX layout.
#pragma once

#include <cstdint>
#include <vector>

namespace tovrin::lm::engine {

struct QuantizedTensor {
  std::vector<std::uint32_t> codes;   // [rows][cols·bits/32], little-endian bit stream per row
  std::vector<std::uint16_t> scales;  // bfloat16 [rows][cols/groupSize]
  std::vector<std::uint16_t> biases;  // bfloat16 [rows][cols/groupSize]
};

// cols must be a multiple of groupSize and cols·bits a multiple of 32.
QuantizedTensor quantizeAffine(const float* weights, std::int64_t rows, std::int64_t cols, int groupSize, int bits);

}  // namespace tovrin::lm::engine
