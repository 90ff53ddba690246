// The memory a model needs while loaded, estimated from its size on disk and
// its context length.
#pragma once

#include <cstdint>

namespace tovrin::notebookcore {

class ModelMemoryEstimate {
 public:
  // With ctx = max(contextLength, 8192) / 8192:
  //   lower = diskBytes * 1.1 + ctx * 512 MiB
  //   upper = diskBytes * 1.5 + ctx * 2 GiB
  // computed in double precision, fractions dropped, saturating at the
  // largest 64-bit value.
  ModelMemoryEstimate(std::uint64_t diskBytes, std::int64_t contextLength);

  std::uint64_t lowerBytes() const { return lowerBytes_; }
  std::uint64_t upperBytes() const { return upperBytes_; }

  // upperBytes as a percentage of memorySize; 0 when memorySize is 0.
  double percentOf(std::uint64_t memorySize) const;

  // True when memorySize is not 0 and upperBytes is at most memorySize / 2
  // (integer division).
  bool fitsInHalfOf(std::uint64_t memorySize) const;

 private:
  std::uint64_t lowerBytes_;
  std::uint64_t upperBytes_;
};

}  // namespace tovrin::notebookcore
