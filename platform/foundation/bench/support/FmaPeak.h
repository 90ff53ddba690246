// The single-precision arithmetic this machine's cores can do: the yardstick
// the benchmarks set matrix products and prompt processing against.
#pragma once

namespace tovrin {
class ThreadPool;
}

namespace tovrin::bench {

// Floating-point operations per second of fused multiply-adds `lanes` floats
// wide (8: AVX2, 16: AVX-512) on every thread of the pool together: the best
// of a few short runs of independent FMA chains, enough of them to keep
// every FMA unit busy. 0 when the processor lacks that width.
double measureFmaPeak(ThreadPool& pool, int lanes);

}  // namespace tovrin::bench
