/*
 * A function-local static gives concurrent first callers one engine over the shared ledger and
 * pool.
 */
#include "engine/CpuRuntime.h"
#include "engine/MemoryLedger.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm {

Runtime& sharedRuntime() {
  static engine::CpuRuntime runtime(engine::MemoryLedger::shared(), ThreadPool::shared());
  return runtime;
}

}  // namespace tovrin::lm
