// A network as a processor without AVX-512 runs it. The kernel cap holds only the hand kernels;
// XNNPACK chooses its own kernels once per process from the processor's features. So the network
// is timed again in a child process of the benchmark that XNNPACK sees as an AVX2 machine (the
// preload library xnnpack_avx2_preload.c) and whose hand kernels are capped at AVX2, interleaved
// with an XNNPACK-only session held the same way, which is the yardstick of an AVX2 host.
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

// Runs the child for `network` and adds `<network>_ms_avx2_host`, `<network>_ms_xnnpack_avx2` (the
// XNNPACK-only session held the same way), `<network>_avx2_host_vs_xnnpack_avx2`,
// `<network>_peak_fraction_avx2_host` and `..._xnnpack_avx2` (over the core's peak in AVX2 vectors,
// `peak_gflops_avx2`, which is an AVX2 host's peak), `<network>_avx2_host_vs_avx2` (over the
// in-process AVX2 level of `levels`), `<network>_avx2_host_xnnpack_steps_vs_avx2` (XNNPACK's steps
// summed, held over unheld) and `<network>_avx2_host_outputs_identical` (1 if both held sessions
// give the bits of their unheld twins in `levels`). XNNPACK's steps at the AVX2 level follow, held
// against unheld (the slowest, or with `allSteps` all). Skipped with a line that says why where the
// preload was not built or the processor lacks AVX2.
void reportAvx2Host(const char* network, const BenchOptions& options, const std::vector<LevelTiming>& levels,
                    double flops, BenchReport& report);

// The child's side (the program's `--avx2-host-child NETWORK`): times the network and prints the
// results for the parent. Returns the process's exit status.
int runAvx2HostChild(const BenchOptions& options, const std::string& network);

}  // namespace flbench
