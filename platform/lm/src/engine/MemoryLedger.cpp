/*
 * Hands out aligned float buffers and takes them back into a cache, so that later requests can
 * skip the allocator. A buffer carries a pointer to its ledger and returns its memory through it
 * when destroyed, so the ledger must outlive its buffers. The mutex guards the cache, its byte
 * total and its limit, while the active count is atomic and changes outside the lock.
 */
#include "engine/MemoryLedger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tovrin::lm::engine {
namespace {

constexpr std::size_t kAlignment = 64;

float* allocateFloats(std::size_t count) {
  // aligned_alloc wants a size that is a multiple of the alignment, so the bytes are rounded up:
  // 17 floats are 68 bytes and take 128, and a count of 0 takes 64.
  const std::size_t bytes = (std::max<std::size_t>(count, 1) * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
  void* memory = std::aligned_alloc(kAlignment, bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<float*>(memory);
}

}  // namespace

FloatBuffer::FloatBuffer(FloatBuffer&& other) noexcept
    : ledger_(std::exchange(other.ledger_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

// The buffer held so far goes back to its ledger first; the source is left empty, so its
// destructor returns nothing.
FloatBuffer& FloatBuffer::operator=(FloatBuffer&& other) noexcept {
  if (this != &other) {
    release();
    ledger_ = std::exchange(other.ledger_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FloatBuffer::~FloatBuffer() { release(); }

void FloatBuffer::release() {
  if (ledger_ != nullptr && data_ != nullptr) ledger_->giveBack(data_, capacity_);
  ledger_ = nullptr;
  data_ = nullptr;
  size_ = capacity_ = 0;
}

MemoryLedger::~MemoryLedger() { clearCache(); }

MemoryLedger& MemoryLedger::shared() {
  static MemoryLedger ledger;
  return ledger;
}

FloatBuffer MemoryLedger::acquire(std::size_t count) {
  FloatBuffer buffer = acquireForOverwrite(count);
  std::memset(buffer.data_, 0, count * sizeof(float));
  return buffer;
}

FloatBuffer MemoryLedger::acquireForOverwrite(std::size_t count) {
  FloatBuffer buffer;
  {
    std::lock_guard lock(mutex_);
    // A cached buffer up to twice the size asked for is close enough.
    const auto it = cached_.lower_bound(count);
    // For 1000 floats a cached capacity of 1500 is taken, but 2500 is left and a new buffer
    // allocated, so small requests don't tie up large buffers.
    if (it != cached_.end() && it->first <= 2 * std::max<std::size_t>(count, 1)) {
      buffer.capacity_ = it->first;
      buffer.data_ = it->second;
      cachedBytes_ -= it->first * sizeof(float);
      cached_.erase(it);
    }
  }
  if (buffer.data_ == nullptr) {
    buffer.data_ = allocateFloats(count);
    buffer.capacity_ = std::max<std::size_t>(count, 1);
  }
  buffer.ledger_ = this;
  buffer.size_ = count;
  // Counts the capacity rather than the size asked for, because giveBack subtracts the capacity.
  active_ += static_cast<std::int64_t>(buffer.capacity_ * sizeof(float));
  return buffer;
}

void MemoryLedger::giveBack(float* data, std::size_t capacity) {
  active_ -= static_cast<std::int64_t>(capacity * sizeof(float));
  std::lock_guard lock(mutex_);
  cached_.emplace(capacity, data);
  cachedBytes_ += capacity * sizeof(float);
  trimLocked();
}

// The caller must hold mutex_, which is not recursive. A returned buffer that is larger than the
// limit by itself is freed here at once.
void MemoryLedger::trimLocked() {
  // The largest buffers go first: they free the most for the fewest calls.
  while (cachedBytes_ > limit_ && !cached_.empty()) {
    const auto largest = std::prev(cached_.end());
    cachedBytes_ -= largest->first * sizeof(float);
    std::free(largest->second);
    cached_.erase(largest);
  }
}

std::int64_t MemoryLedger::cacheBytes() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(cachedBytes_);
}

void MemoryLedger::setCacheLimit(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  limit_ = bytes;
  trimLocked();
}

void MemoryLedger::clearCache() {
  std::lock_guard lock(mutex_);
  for (const auto& entry : cached_) std::free(entry.second);
  cached_.clear();
  cachedBytes_ = 0;
}

}  // namespace tovrin::lm::engine
