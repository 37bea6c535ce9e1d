/*
 * Joins a processor probe made once with a process-wide cap read afresh on each call, so
 * kernelIsa() follows later changes of the cap.
 */
#include "kernel_isa.h"

#include <atomic>

namespace fl {
namespace {
std::atomic<int32_t> limit{int32_t(KernelIsa::AVX512)};
}

KernelIsa detectedKernelIsa() {
#if FL_X86_KERNELS
  // AVX2 without FMA falls through to NONE, since the AVX2 level stands for both.
  static const KernelIsa found = __builtin_cpu_supports("avx512f")                               ? KernelIsa::AVX512
                                 : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? KernelIsa::AVX2
                                                                                                 : KernelIsa::NONE;
  return found;
#else
  return KernelIsa::NONE;
#endif
}

void setKernelIsaLimit(KernelIsa cap) { limit.store(int32_t(cap), std::memory_order_relaxed); }

KernelIsa kernelIsaLimit() { return KernelIsa(limit.load(std::memory_order_relaxed)); }

KernelIsa kernelIsa() {
  const KernelIsa detected = detectedKernelIsa(), cap = kernelIsaLimit();
  // Levels are ordered by value: with cap AVX512 (2) on an AVX2 processor (1), 2 < 1 fails and
  // AVX2 is returned.
  return int32_t(cap) < int32_t(detected) ? cap : detected;
}

const char* kernelIsaName(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::AVX512:
      return "AVX-512";
    case KernelIsa::AVX2:
      return "AVX2";
    case KernelIsa::NONE:
      return "none";
  }
  return "?";
}

}  // namespace fl
