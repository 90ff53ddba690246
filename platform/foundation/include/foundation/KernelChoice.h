// Engines keep one table of inner loops per instruction set and run on the
// widest one the processor has. What every engine's choice shares lives
// here: the processor checks, the choice itself, and the scoped override
// through which tests and benchmarks run an engine on another table.
#pragma once

#include <atomic>

namespace tovrin::foundation {

// True when this processor runs AVX2 and FMA.
bool processorHasAvx2Fma();
// True when this processor runs AVX-512 F, BW, DQ and VL.
bool processorHasAvx512();

// Runs every engine whose tables are of type Table on `table` while it lives
// (tests compare the portable loops with the fast ones this way). Not for use
// while such an engine runs on another thread.
template <class Table>
class KernelOverride {
 public:
  explicit KernelOverride(const Table& table) : previous_(slot().exchange(&table)) {}
  ~KernelOverride() { slot().store(previous_); }
  KernelOverride(const KernelOverride&) = delete;
  KernelOverride& operator=(const KernelOverride&) = delete;

  // The table of the innermost live override, or null.
  static const Table* current() { return slot().load(std::memory_order_relaxed); }

 private:
  static std::atomic<const Table*>& slot() {
    static std::atomic<const Table*> table{nullptr};
    return table;
  }

  const Table* previous_;
};

// The table an engine runs on: the one a live override names, else the
// first of `widest`, `wide` and `portable` that this processor runs, chosen
// on the first call. `widest` and `wide` return null where they cannot run.
template <class Table>
const Table& chooseKernels(const Table* (*widest)(), const Table* (*wide)(), const Table& (*portable)()) {
  static const Table& chosen = [&]() -> const Table& {
    if (const Table* table = widest()) return *table;
    if (const Table* table = wide()) return *table;
    return portable();
  }();
  const Table* overridden = KernelOverride<Table>::current();
  return overridden != nullptr ? *overridden : chosen;
}

}  // namespace tovrin::foundation
