/*
 * Keeps keys and values in two parallel buffers that are compacted and grown together, so one row
 * index serves both. Each append first makes room according to the kind of cache, then copies the
 * new rows in at the end. Row pointers handed out earlier may be stale after an append.
 */
#include "engine/KVCache.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "lm/Runtime.h"

namespace tovrin::lm::engine {

KVCache::KVCache(MemoryLedger& ledger, std::int64_t rowWidth, std::int64_t capacity, std::int64_t window)
    : ledger_(ledger), width_(rowWidth), window_(window) {
  if (window_ == 0) reserve(capacity);
}

void KVCache::reserve(std::int64_t rows) {
  if (rows <= capacityRows_) return;
  // Both buffers are acquired before any member changes, so an exception here leaves the cache as
  // it was.
  FloatBuffer keys = ledger_.acquire(static_cast<std::size_t>(rows * width_));
  FloatBuffer values = ledger_.acquire(static_cast<std::size_t>(rows * width_));
  const auto bytes = static_cast<std::size_t>(rows_ * width_) * sizeof(float);
  if (bytes > 0) {
    std::memcpy(keys.data(), keys_.data(), bytes);
    std::memcpy(values.data(), values_.data(), bytes);
  }
  keys_ = std::move(keys);
  values_ = std::move(values);
  capacityRows_ = rows;
}

void KVCache::append(const float* keys, const float* values, std::int64_t count) {
  if (window_ == 0) {
    if (rows_ + count > capacityRows_) {
      throw RuntimeError("The conversation no longer fits the model's context of " +
                         std::to_string(capacityRows_) + " tokens.");
    }
  } else {
    // Rows that no new query can see any more are dropped first.
    const std::int64_t keep = std::min(rows_, window_ - 1);
    // With window 4 and chunks of 5, the first append reserves 12 rows. The third finds 10 held,
    // keeps 3, sets first_ to 7 and ends with 8 rows, without reserving again.
    if (rows_ + count > capacityRows_ && keep < rows_) {
      const std::int64_t dropped = rows_ - keep;
      const auto bytes = static_cast<std::size_t>(keep * width_) * sizeof(float);
      // memmove, because the kept rows can overlap their destination.
      std::memmove(keys_.data(), keys_.data() + dropped * width_, bytes);
      std::memmove(values_.data(), values_.data() + dropped * width_, bytes);
      first_ += dropped;
      rows_ = keep;
    }
    // Room for a full window plus this chunk, so that later chunks of the
    // same size move rows only once per window.
    if (rows_ + count > capacityRows_) reserve(std::max(rows_ + count, window_ - 1 + count) + window_);
  }
  const auto bytes = static_cast<std::size_t>(count * width_) * sizeof(float);
  std::memcpy(keys_.data() + rows_ * width_, keys, bytes);
  std::memcpy(values_.data() + rows_ * width_, values, bytes);
  rows_ += count;
}

}  // namespace tovrin::lm::engine
