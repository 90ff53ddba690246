// The keys and values one attention layer keeps between calls, as rows of
// kvHeads·headDim floats, one row per position.
//
// A full cache keeps every position up to its capacity and refuses to grow
// past it: context is never dropped silently. A sliding-window cache keeps
// what later queries can still see: before new rows are added it keeps only
// the window − 1 positions before them.
#pragma once

#include <cstdint>

#include "engine/MemoryLedger.h"

namespace tovrin::lm::engine {

class KVCache {
 public:
  // window 0 means a full cache of `capacity` positions.
  KVCache(MemoryLedger& ledger, std::int64_t rowWidth, std::int64_t capacity, std::int64_t window);

  // Appends `count` rows of keys and values for the next positions. Throws
  // RuntimeError when a full cache would exceed its capacity.
  void append(const float* keys, const float* values, std::int64_t count);

  // Positions [firstPosition(), endPosition()) are held; row i is position
  // firstPosition() + i.
  std::int64_t firstPosition() const { return first_; }
  std::int64_t endPosition() const { return first_ + rows_; }
  const float* keyRow(std::int64_t position) const { return keys_.data() + (position - first_) * width_; }
  const float* valueRow(std::int64_t position) const { return values_.data() + (position - first_) * width_; }
  // Floats from one position's row to the next.
  std::int64_t rowStride() const { return width_; }
  std::int64_t window() const { return window_; }

 private:
  void reserve(std::int64_t rows);

  MemoryLedger& ledger_;
  std::int64_t width_;
  std::int64_t window_;
  std::int64_t capacityRows_ = 0;
  std::int64_t first_ = 0;
  std::int64_t rows_ = 0;
  FloatBuffer keys_;
  FloatBuffer values_;
};

}  // namespace tovrin::lm::engine
