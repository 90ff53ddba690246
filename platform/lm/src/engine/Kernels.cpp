/*
 * Supplies the portable versions of the numeric kernels, plus the helpers that decode quantized
 * rows one element at a time. Input for a quantized product is first laid out by the prepare
 * function, then multiplied by the dot function of the same table, since the two must agree on the
 * order of the floats. A quantized weight is scale · code + bias, with one scale and one bias per
 * group of columns. Callers reach a table through kernels(), which leaves the choice between the
 * AVX-512, AVX2 and portable ones to chooseKernels.
 */
#include "engine/Kernels.h"

#include <cstring>

#include "engine/KernelSupport.h"

namespace tovrin::lm::engine {
namespace {

std::uint32_t loadWord(const std::byte* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Dot product of one row with a prepared input. The columns must be a whole number of groups, as a
// remainder would not be counted, and a 4-bit group must be a multiple of the 64-element block.
// Any width other than 4 is read as one byte per code.
float portableDotRow(const QuantizedRow& row, const float* prepared, const float* groupSums) {
  const std::int64_t groups = row.cols / row.groupSize;
  float total = 0.0f;
  for (std::int64_t g = 0; g < groups; ++g) {
    const std::int64_t start = g * row.groupSize;
    float sum = 0.0f;
    if (row.bits == 4) {
      for (std::int64_t block = start; block < start + row.groupSize; block += 64) {
        const std::byte* words = row.codes + block / 2;
        const float* x = prepared + block;
        for (int lane = 0; lane < 8; ++lane) {
          const std::uint32_t word = loadWord(words + 4 * lane);
          // Nibble s of word `lane` is element 8 · lane + s of the block, which interleaveForLanes
          // stored at 8 · s + lane. Element 19 is nibble 3 of word 2 and meets its input at x[26].
          for (int s = 0; s < 8; ++s) sum += static_cast<float>((word >> (4 * s)) & 0xF) * x[8 * s + lane];
        }
      }
    } else {
      const auto* codes = reinterpret_cast<const std::uint8_t*>(row.codes);
      for (std::int64_t j = start; j < start + row.groupSize; ++j) sum += static_cast<float>(codes[j]) * prepared[j];
    }
    // The bias is factored out of the group, so groupSums[g] must be the plain sum of the inputs
    // in group g. Scale 0.5, bias −1, codes 2 and 4 and inputs 3 and 1 give 0.5 · 10 − 1 · 4 = 1,
    // the same as weights 0 and 1 applied directly.
    total += scaleAt(row.scales, g, row.scaleFormat) * sum + scaleAt(row.biases, g, row.scaleFormat) * groupSums[g];
  }
  return total;
}

void portableDotQuantized(const QuantizedRow& first, int count, const void* prepared, const float* groupSums,
                          float* out) {
  for (int i = 0; i < count; ++i) {
    out[i] = portableDotRow(rowAfter(first, i), static_cast<const float*>(prepared), groupSums);
  }
}

// Clearing the output first means a count of 0 yields zeros.
void portableWeightedRows(const float* rows, std::int64_t stride, const float* weights, std::int64_t count,
                          std::int64_t dim, float* out) {
  for (std::int64_t d = 0; d < dim; ++d) out[d] = 0.0f;
  for (std::int64_t i = 0; i < count; ++i) {
    const float* row = rows + i * stride;
    for (std::int64_t d = 0; d < dim; ++d) out[d] += weights[i] * row[d];
  }
}

// Writes kTileCols consecutive rows transposed: position k of row c lands at k · kTileCols + c, so
// the values for one position lie side by side. Each pass writes 64 positions, so count must be a
// multiple of 64.
void portableExpandTile(const QuantizedRow& first, std::int64_t begin, std::int64_t count, float* tile) {
  float row[64];
  for (int c = 0; c < kTileCols; ++c) {
    const QuantizedRow source = rowAfter(first, c);
    for (std::int64_t j = 0; j < count; j += 64) {
      dequantizeRowPortable(source, begin + j, 64, row);
      for (std::int64_t kk = 0; kk < 64; ++kk) tile[(j + kk) * kTileCols + c] = row[kk];
    }
  }
}

void portablePrepareInput(const float* x, std::int64_t, std::int64_t begin, std::int64_t end, int bits,
                          void* prepared) {
  interleaveForLanes(x, begin, end, bits, static_cast<float*>(prepared));
}

// Eight partial sums: one chain of dependent additions would make a norm of
// a few thousand features cost microseconds.
double portableSumSquares(const float* x, std::int64_t n) {
  double partial[8] = {};
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Widening before multiplying keeps each square exact: two 24-bit significands fit in a
    // double's 53 bits.
    for (int lane = 0; lane < 8; ++lane) partial[lane] += static_cast<double>(x[i + lane]) * x[i + lane];
  }
  for (; i < n; ++i) partial[0] += static_cast<double>(x[i]) * x[i];
  double sum = 0.0;
  for (double lane : partial) sum += lane;
  return sum;
}

// A null weight means scaling by factor alone. With accumulate, `out` must already hold values;
// otherwise its old contents are ignored.
void portableScale(const float* x, float factor, const float* weight, std::int64_t n, float* out, bool accumulate) {
  for (std::int64_t i = 0; i < n; ++i) {
    float value = x[i] * factor;
    if (weight != nullptr) value *= weight[i];
    out[i] = accumulate ? out[i] + value : value;
  }
}

}  // namespace

bool hasFastDot(int bits, int groupSize) { return (bits == 4 || bits == 8) && (groupSize == 64 || groupSize == 128); }

// Writes only [begin, end) of `prepared`, at the same offsets as in x, so ranges can be prepared
// separately. For 4 bits both ends must be multiples of 64, and the buffers must not overlap.
void interleaveForLanes(const float* x, std::int64_t begin, std::int64_t end, int bits, float* prepared) {
  if (bits != 4) {
    std::memcpy(prepared + begin, x + begin, static_cast<std::size_t>(end - begin) * sizeof(float));
    return;
  }
  for (std::int64_t block = begin; block < end; block += 64) {
    for (int lane = 0; lane < 8; ++lane) {
      for (int s = 0; s < 8; ++s) prepared[block + 8 * s + lane] = x[block + 8 * lane + s];
    }
  }
}

// Codes are packed from the lowest bit up and may straddle two bytes. With 6 bits, element 1
// starts at bit 6: byte 1 is joined above byte 0, then the pair is shifted right by 6 and masked
// with 63.
std::uint32_t quantizedCode(const std::byte* codes, std::int64_t j, int bits) {
  const std::uint64_t bit = static_cast<std::uint64_t>(j) * static_cast<std::uint64_t>(bits);
  const std::uint64_t byte = bit / 8;
  const unsigned shift = static_cast<unsigned>(bit % 8);
  std::uint32_t value = std::to_integer<std::uint32_t>(codes[byte]);
  // The element ends inside the row, so the next byte exists when it is needed.
  if (shift + static_cast<unsigned>(bits) > 8) value |= std::to_integer<std::uint32_t>(codes[byte + 1]) << 8;
  return (value >> shift) & ((1u << bits) - 1);
}

float scaleAt(const std::byte* base, std::int64_t index, ScaleFormat format) {
  return loadScale(base, index, format);
}

void dequantizeRow(const QuantizedRow& row, std::int64_t begin, std::int64_t count, float* out) {
  kernels().dequantize(row, begin, count, out);
}

void dequantizeRowPortable(const QuantizedRow& row, std::int64_t begin, std::int64_t count, float* out) {
  std::int64_t group = -1;
  float scale = 0.0f;
  float bias = 0.0f;
  for (std::int64_t j = begin; j < begin + count; ++j) {
    // Starting from group −1 forces a load on the first element, even when begin lies inside a
    // group. Beginning at 70 with groups of 64 loads group 1, and element 70 goes to out[0].
    if (j / row.groupSize != group) {
      group = j / row.groupSize;
      scale = scaleAt(row.scales, group, row.scaleFormat);
      bias = scaleAt(row.biases, group, row.scaleFormat);
    }
    out[j - begin] = scale * static_cast<float>(quantizedCode(row.codes, j, row.bits)) + bias;
  }
}

const KernelTable& portableKernels() {
  const foundation::FloatKernels& floats = foundation::portableFloatKernels();
  // The initializers are positional and must follow the order of KernelTable's fields.
  static const KernelTable table{portablePrepareInput, portableDotQuantized, dequantizeRowPortable, floats.dot,
                                 portableWeightedRows, &floats, portableExpandTile, portableSumSquares,
                                 portableScale};
  return table;
}

const KernelTable& kernels() { return foundation::chooseKernels(avx512Kernels, avx2Kernels, portableKernels); }

}  // namespace tovrin::lm::engine
