#include "engine/CpuRuntime.h"
#include "engine/MemoryLedger.h"
#include "engine/ThreadPool.h"

namespace tovrin::lm {

Runtime& sharedRuntime() {
  static engine::CpuRuntime runtime(engine::MemoryLedger::shared(), engine::ThreadPool::shared());
  return runtime;
}

}  // namespace tovrin::lm
