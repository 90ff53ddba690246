/*
 * Estimates a range of memory for a model from its size on disk plus an allowance that grows with
 * the context length. The comparisons with a machine's memory use the upper bound.
 */
#include "notebookcore/ModelMemoryEstimate.h"

#include <algorithm>
#include <limits>

namespace tovrin::notebookcore {
namespace {

constexpr double kBaseContext = 8192.0;
constexpr double kLowerPerContext = 536870912.0;   // 512 MiB
constexpr double kUpperPerContext = 2147483648.0;  // 2 GiB

// Drops the fraction; values past the 64-bit range saturate instead of
// wrapping, so a huge folder never looks small.
std::uint64_t toBytes(double value) {
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  // Converting a double outside the target's range is undefined, so the limit is tested first.
  if (value >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

ModelMemoryEstimate::ModelMemoryEstimate(std::uint64_t diskBytes, std::int64_t contextLength) {
  // Contexts below 8192 count as 8192: 4096 gives 1, while 16384 gives 2 and adds 1 GiB to the
  // lower bound and 4 GiB to the upper.
  const double ctx = std::max(static_cast<double>(contextLength), kBaseContext) / kBaseContext;
  const double disk = static_cast<double>(diskBytes);
  lowerBytes_ = toBytes(disk * 1.1 + ctx * kLowerPerContext);
  upperBytes_ = toBytes(disk * 1.5 + ctx * kUpperPerContext);
}

double ModelMemoryEstimate::percentOf(std::uint64_t memorySize) const {
  if (memorySize == 0) return 0;
  return static_cast<double>(upperBytes_) / static_cast<double>(memorySize) * 100.0;
}

bool ModelMemoryEstimate::fitsInHalfOf(std::uint64_t memorySize) const {
  // Halving the memory avoids doubling the bound, which could overflow once it is saturated.
  return memorySize != 0 && upperBytes_ <= memorySize / 2;
}

}  // namespace tovrin::notebookcore
