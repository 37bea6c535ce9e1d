// A network as a smaller processor runs it. The kernel cap holds only the hand kernels; XNNPACK
// chooses its own kernels once per process from the processor's features. So the network is timed
// again in a child process of the benchmark that XNNPACK sees as a smaller machine (the preload
// library xnnpack_held_preload.c), interleaved with an XNNPACK-only session held the same way, which
// is the yardstick of such a host:
// - an AVX2 host: XNNPACK held to AVX2, the hand kernels capped at AVX2;
// - a portable host, a processor with only its architecture's baseline (SSE2 on x86-64): XNNPACK
//   held to its SSE2 kernels, and a session on our own kernels at the portable level beside it
//   (the path of the XNNPACK-free build, which uses no XNNPACK, so the hold does not touch it).
// The XNNPACK build at the portable level is XNNPACK's session held to its baseline kernels (our
// plain C++ for the few operators it lacks): beside XNNPACK the portable copies of our kernels are
// not chosen, so that level stays XNNPACK's yardstick.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bench_support.h"
#include "level_comparison.h"

namespace fl {
class ModelRunner;
}

namespace flbench {

// A network section's network and how it fills the network's input, for the child to time the same.
struct LevelNetwork {
  const unsigned char* model;
  size_t modelSize;
  const char* inputName;
  // Fills the input of `runner`, which has the model loaded; false if the input cannot be had.
  bool (*setInput)(const BenchOptions& options, fl::ModelRunner& runner);
};

// One per network section, with FL_LEVEL_NETWORK; `name` is the section's figure prefix.
struct LevelNetworkRegistration {
  LevelNetworkRegistration(const char* name, const LevelNetwork& network);
};

#define FL_LEVEL_NETWORK(name, model, modelSize, inputName, setInput)          \
  static ::flbench::LevelNetworkRegistration flLevelNetwork_##setInput(name, \
                                                                        {model, modelSize, inputName, setInput})

// Runs the AVX2 host's child for `network` and adds `<network>_ms_avx2_host`,
// `<network>_ms_xnnpack_avx2` (the XNNPACK-only session held the same way),
// `<network>_avx2_host_vs_xnnpack_avx2`, `<network>_peak_fraction_avx2_host` and `..._xnnpack_avx2`
// (over the core's peak in AVX2 vectors, `peak_gflops_avx2`, which is an AVX2 host's peak),
// `<network>_avx2_host_vs_avx2` (over the in-process AVX2 level of `levels`),
// `<network>_avx2_host_xnnpack_steps_vs_avx2` (XNNPACK's steps summed, held over unheld) and
// `<network>_avx2_host_outputs_identical` (1 if both held sessions give the bits of their unheld
// twins in `levels`). XNNPACK's steps at the AVX2 level follow, held against unheld (the slowest,
// or with `allSteps` all). Skipped with a line that says why where the preload was not built or the
// processor lacks AVX2.
void reportAvx2Host(const char* network, const BenchOptions& options, const std::vector<LevelTiming>& levels,
                    double flops, BenchReport& report);

// Runs the portable host's child for `network` and adds `<network>_ms_portable_host` (our own
// kernels at the portable level), `<network>_ms_xnnpack_portable` (an XNNPACK-only session held to
// the baseline), `<network>_portable_host_vs_xnnpack_portable` and
// `<network>_portable_host_xnnpack_vs_xnnpack_only` (the held XNNPACK session over this process's
// unheld one in `levels`). With `allSteps` the child lists both sessions' steps. Skipped with a
// line that says why where the preload was not built.
void reportPortableHost(const char* network, const BenchOptions& options, const std::vector<LevelTiming>& levels,
                        BenchReport& report);

// The child's side (the program's `--held-child avx2|portable NETWORK`): times the network and
// prints the results for the parent. Returns the process's exit status.
int runHeldChild(const BenchOptions& options, const std::string& host, const std::string& network);

}  // namespace flbench
