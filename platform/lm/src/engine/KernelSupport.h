// What the kernel files for each instruction set share.
//
// Each kernel file is compiled for its own instruction set, so the helpers
// live in an unnamed namespace: every file inlines its own copy. One shared
// inline definition could be the copy compiled for AVX-512 and run on a
// processor without it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/Kernels.h"

namespace tovrin::lm::engine {
namespace {

// How far ahead of the codes being multiplied the dot products ask for
// memory. The processor's own prefetcher runs too short a distance ahead to
// keep every core's stream of weights in flight: 8 KiB brings a decoding
// step's products from about two thirds of the machine's read bandwidth to
// all of it. The kernels prefetch into the second-level cache (_MM_HINT_T1):
// a core has only a few first-level fill buffers, and prefetches held there
// leave the products' own loads waiting while the arithmetic keeps the core
// busy.
constexpr int kPrefetchDistance = 8192;

// The per-group scale or bias of a quantized row (scaleAt, inlined).
inline float loadScale(const std::byte* base, std::int64_t index, ScaleFormat format) {
  if (format == ScaleFormat::BF16) {
    std::uint16_t bits;
    std::memcpy(&bits, base + 2 * index, sizeof bits);
    const std::uint32_t widened = std::uint32_t{bits} << 16;
    float value;
    std::memcpy(&value, &widened, sizeof value);
    return value;
  }
  float value;
  std::memcpy(&value, base + 4 * index, sizeof value);
  return value;
}

// weightedRows (see KernelTable) through Tile, which computes one tile of
// rows: Tile(rows, stride, weights, count, dim, out, accumulate) sets out, or
// adds to it when `accumulate`. Tiles of 32 rows stay in the second-level
// cache while every block of the output passes over them, where a long
// conversation's value rows (thousands, of up to 2 KiB) would otherwise come
// from memory once per block.
template <auto Tile>
void weightedRowsInTiles(const float* rows, std::int64_t stride, const float* weights, std::int64_t count,
                         std::int64_t dim, float* out) {
  constexpr std::int64_t kTile = 32;
  std::int64_t first = 0;
  do {
    Tile(rows + first * stride, stride, weights + first, std::min(kTile, count - first), dim, out, first > 0);
    first += kTile;
  } while (first < count);
}

// `plain` with Dot as its dot products, made once; plain itself where the
// processor lacks what Dot needs (`available` false). Each table with VNNI
// products is its plain table but for them.
template <auto Dot>
const KernelTable* withDotProducts(const KernelTable* plain, bool available) {
  if (plain == nullptr || !available) return plain;
  static const KernelTable table = [plain] {
    KernelTable faster = *plain;
    faster.dotQuantized = Dot;
    return faster;
  }();
  return &table;
}

// Row i after `row` in its matrix, whose rows lie one after another in the
// codes, the scales and the biases.
inline QuantizedRow rowAfter(const QuantizedRow& row, int i) {
  const std::int64_t codeBytes = row.cols * row.bits / 8;
  const std::int64_t scaleBytes = row.cols / row.groupSize * (row.scaleFormat == ScaleFormat::BF16 ? 2 : 4);
  QuantizedRow next = row;
  next.codes += i * codeBytes;
  next.scales += i * scaleBytes;
  next.biases += i * scaleBytes;
  return next;
}

}  // namespace
}  // namespace tovrin::lm::engine
