/*
 * Tells at run time whether the processor offers AVX2 with FMA, or four AVX-512 subsets together;
 * one missing extension gives false.
 */
#include "foundation/KernelChoice.h"

namespace tovrin::foundation {

bool processorHasAvx2Fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool processorHasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

}  // namespace tovrin::foundation
