// The instruction sets the hand-written kernels may use. The processor decides what is possible;
// a process-wide limit can lower it (tests and benchmarks run every path a processor offers, and
// results can be reproduced on a smaller processor). A session reads the level once when it is
// created and keeps it: changing the limit later affects only sessions created after the change.
#pragma once

#include <cstdint>

// The hand kernels are x86 code, built only there (runtime/CMakeLists.txt makes the same choice from
// the target processor). Elsewhere the processor reports NONE and no hand kernel is ever chosen.
#if defined(__x86_64__) || defined(__i386__)
#define FL_X86_KERNELS 1
#else
#define FL_X86_KERNELS 0
#endif

namespace fl {

enum class KernelIsa : int32_t {
  NONE = 0,    // no hand kernels: every operator goes to XNNPACK or plain C++
  AVX2 = 1,    // AVX2 with FMA
  AVX512 = 2,  // AVX-512F
};

// The highest level this processor runs, lowered by the environment variable FL_KERNEL_LEVEL
// ("avx512", "avx2" or "none") when it is set: the process then behaves as on a processor that
// stops at that level. Read once, at the first call.
KernelIsa detectedKernelIsa();

// Caps the level for sessions created from now on; the default is no cap. Meant to be set before
// a model is loaded, by one thread.
void setKernelIsaLimit(KernelIsa limit);
KernelIsa kernelIsaLimit();

// The level a session created now uses: the lower of the processor's and the limit.
KernelIsa kernelIsa();

const char* kernelIsaName(KernelIsa isa);

}  // namespace fl
