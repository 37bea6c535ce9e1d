// One network at every kernel level the processor runs (AVX-512, AVX2, XNNPACK alone), each level a
// session of its own fed the same input, timed in interleaved blocks next to OpenCV DNN's detector
// in the same process: a level that loses to XNNPACK alone shows as a ratio above 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kernel_isa.h"
#include "opencv_reference.h"

namespace fl {
class Interpreter;
class Session;
}  // namespace fl

namespace flbench {

struct LevelTiming {
  fl::KernelIsa isa;
  double ms;                    // median over all runs
  double vsOpenCv;              // median over blocks of (this level / OpenCV in the same block)
  std::vector<double> stepMs;   // median per step, for the profile
  std::vector<bool> xnnpackStep;  // per step: XNNPACK runs it
  uint64_t outputHash;          // of every output's bits after the runs, outputs in name order
  fl::Session* session;         // owned by the interpreter passed in
  bool xnnpack;                 // the session runs on XNNPACK what no hand kernel takes
};

// The figure-name suffix of a level: "avx512", "avx2", and below the vector levels "xnnpack_only"
// where this process's sessions use XNNPACK, else "portable" (our own kernels' portable copies).
const char* levelSuffix(fl::KernelIsa isa);

// Every kernel level the processor runs, highest first.
std::vector<fl::KernelIsa> processorLevels();

// Sessions at each of `isas` on `interpreter`, their input `inputName` copied from `input`; results
// in the order of `isas`. With `opencv`, its runs are interleaved with them and `opencvMs` gets their
// median; without, `vsOpenCv` stays 0.
std::vector<LevelTiming> timeLevels(const BenchOptions& options, fl::Interpreter& interpreter,
                                    const std::string& inputName, const std::vector<float>& input,
                                    const std::vector<fl::KernelIsa>& isas, OpenCvDetector* opencv,
                                    double& opencvMs);

// A session to time: its level and whether it uses XNNPACK.
struct SessionChoice {
  fl::KernelIsa isa;
  bool xnnpack;
};

// Every level the processor runs with this process's use of XNNPACK and, where that is on, every
// level again on our own kernels alone (the XNNPACK-free build's path), highest first each.
std::vector<SessionChoice> levelSessions();

// The figure-name suffix of a timed session: its level's, and for a session on our own kernels
// alone in a process that uses XNNPACK "own_" and the level ("own_portable" below the vector levels).
std::string sessionSuffix(const LevelTiming& level);

// As timeLevels, each session with or without XNNPACK as chosen (timeLevels takes this process's).
std::vector<LevelTiming> timeSessions(const BenchOptions& options, fl::Interpreter& interpreter,
                                      const std::string& inputName, const std::vector<float>& input,
                                      const std::vector<SessionChoice>& choices, OpenCvDetector* opencv,
                                      double& opencvMs);

// Prints one line per session and adds `<prefix>_ms_<suffix>` figures, `<prefix>_<suffix>_vs_opencv`,
// `<prefix>_peak_fraction_<suffix>` (the convolutions' `flops` per run at that speed over the core's
// measured peak, `peak_gflops`), `<prefix>_avx2_vs_xnnpack_only` where both levels exist, and
// `<prefix>_own_vs_xnnpack_build_<level>` at each vector level timed both ways (our own kernels
// alone over the session beside XNNPACK, in the same blocks). Each session's slowest steps follow,
// or with `allSteps` every step in network order.
void reportLevels(const char* prefix, const std::vector<LevelTiming>& levels, double opencvMs, double flops,
                  bool allSteps, BenchReport& report);

}  // namespace flbench
