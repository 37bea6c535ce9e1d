/* Preloaded into one of the benchmark's child processes to make XNNPACK choose its kernels as on a
 * smaller processor. XNNPACK picks its micro-kernels once, when it is initialised, from libcpuinfo's
 * ISA table (the cpuinfo_has_x86_* inline readers of `cpuinfo_isa`), after calling
 * cpuinfo_initialize(). This library stands in for cpuinfo_initialize: it runs libcpuinfo's own
 * and then clears flags of the table, so that every later reader sees the smaller machine. Built
 * twice: as is, it clears every AVX-512 flag (an AVX2 machine); with FL_HOLD_TO_BASELINE, every
 * vector extension above SSE2 as well (the x86-64 baseline that every such processor runs).
 * Nothing else of the process changes: the hand kernels choose their level by their own cap, and
 * the shared libraries of the project are not involved. */
#define _GNU_SOURCE
#include <cpuinfo.h>
#include <dlfcn.h>
#include <stdbool.h>
#include <stddef.h>

#define FL_PRELOAD_EXPORT __attribute__((visibility("default")))

static int wrappedCalls;
static int clearedFlags;

static void clear(bool* flag) {
  if (*flag) ++clearedFlags;
  *flag = false;
}

FL_PRELOAD_EXPORT bool cpuinfo_initialize(void) {
  bool (*original)(void) = (bool (*)(void))dlsym(RTLD_NEXT, "cpuinfo_initialize");
  if (original == NULL || !original()) return false;
  ++wrappedCalls;
  struct cpuinfo_x86_isa* isa = &cpuinfo_isa;
  clear(&isa->avx512f);
  clear(&isa->avx512pf);
  clear(&isa->avx512er);
  clear(&isa->avx512cd);
  clear(&isa->avx512dq);
  clear(&isa->avx512bw);
  clear(&isa->avx512vl);
  clear(&isa->avx512ifma);
  clear(&isa->avx512vbmi);
  clear(&isa->avx512vbmi2);
  clear(&isa->avx512bitalg);
  clear(&isa->avx512vpopcntdq);
  clear(&isa->avx512vnni);
  clear(&isa->avx512bf16);
  clear(&isa->avx512vp2intersect);
  clear(&isa->avx512_4vnniw);
  clear(&isa->avx512_4fmaps);
#ifdef FL_HOLD_TO_BASELINE
  clear(&isa->sse3);
  clear(&isa->ssse3);
  clear(&isa->sse4_1);
  clear(&isa->sse4_2);
  clear(&isa->sse4a);
  clear(&isa->misaligned_sse);
  clear(&isa->avx);
  clear(&isa->fma3);
  clear(&isa->fma4);
  clear(&isa->xop);
  clear(&isa->f16c);
  clear(&isa->avx2);
  clear(&isa->vaes);
  clear(&isa->vpclmulqdq);
  clear(&isa->gfni);
#endif
  return true;
}

/* Found by the benchmark with dlsym: proof that the preload is in place and has run (the number of
 * wrapped initialisations; the flags the processor had and the table no longer shows). */
FL_PRELOAD_EXPORT int fl_xnnpack_held_preload_state(int* flagsCleared) {
  *flagsCleared = clearedFlags;
  return wrappedCalls;
}
