// The engine's memory figures and its buffer cache.
//
// Active memory is what loaded models (their weights) and running
// generations (caches and activations) hold. Buffers a generation gives back
// are kept in a cache for the next one, up to the cache limit; clearing the
// cache frees them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tovrin::lm::engine {

class MemoryLedger;

// Floats obtained from a ledger, returned to it on destruction.
class FloatBuffer {
 public:
  FloatBuffer() = default;
  FloatBuffer(FloatBuffer&& other) noexcept;
  FloatBuffer& operator=(FloatBuffer&& other) noexcept;
  ~FloatBuffer();

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }
  float& operator[](std::size_t i) { return data_[i]; }
  const float& operator[](std::size_t i) const { return data_[i]; }

 private:
  friend class MemoryLedger;
  void release();

  MemoryLedger* ledger_ = nullptr;
  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class MemoryLedger {
 public:
  MemoryLedger() = default;
  ~MemoryLedger();
  MemoryLedger(const MemoryLedger&) = delete;
  MemoryLedger& operator=(const MemoryLedger&) = delete;

  static MemoryLedger& shared();

  // `count` zeroed floats, reusing a cached buffer when one fits.
  FloatBuffer acquire(std::size_t count);
  // The same without the zeros, for a buffer its user writes whole before
  // reading it: a prompt's activations take tens of megabytes a layer, and
  // zeroing them is a pass over memory on one thread while the others wait.
  FloatBuffer acquireForOverwrite(std::size_t count);

  // Memory held outside buffers (mapped weights).
  void addActive(std::int64_t bytes) { active_ += bytes; }
  void removeActive(std::int64_t bytes) { active_ -= bytes; }

  std::int64_t activeBytes() const { return active_.load(); }
  std::int64_t cacheBytes() const;
  void setCacheLimit(std::size_t bytes);
  void clearCache();

 private:
  friend class FloatBuffer;
  void giveBack(float* data, std::size_t capacity);
  void trimLocked();

  std::atomic<std::int64_t> active_{0};
  mutable std::mutex mutex_;
  std::multimap<std::size_t, float*> cached_;  // by capacity in floats
  std::size_t cachedBytes_ = 0;
  std::size_t limit_ = std::size_t{256} * 1024 * 1024;
};

}  // namespace tovrin::lm::engine
