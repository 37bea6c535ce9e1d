#include "kernel_isa.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace fl {
namespace {
std::atomic<int32_t> limit{int32_t(KernelIsa::AVX512)};

KernelIsa processorKernelIsa() {
#if FL_X86_KERNELS
  return __builtin_cpu_supports("avx512f")                                 ? KernelIsa::AVX512
         : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? KernelIsa::AVX2
                                                                           : KernelIsa::NONE;
#else
  return KernelIsa::NONE;
#endif
}

// FL_KERNEL_LEVEL makes the process behave as on a processor that stops at that level, so that
// results and test expectations of a smaller processor can be checked on a larger one. A value
// it does not know counts as "none": the level every processor has.
KernelIsa environmentCap() {
  const char* value = std::getenv("FL_KERNEL_LEVEL");
  if (value == nullptr || *value == '\0') return KernelIsa::AVX512;
  if (std::strcmp(value, "avx512") == 0) return KernelIsa::AVX512;
  if (std::strcmp(value, "avx2") == 0) return KernelIsa::AVX2;
  return KernelIsa::NONE;
}
}  // namespace

KernelIsa detectedKernelIsa() {
  static const KernelIsa found = [] {
    const KernelIsa processor = processorKernelIsa(), cap = environmentCap();
    return int32_t(cap) < int32_t(processor) ? cap : processor;
  }();
  return found;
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
