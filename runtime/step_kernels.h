// The ways a session may run each operator that has more than one, one table per level (and per
// use of XNNPACK) filled once. A step is prepared by the first entry of its operator's list that
// takes it, so a new kernel is its own files and its place in the table. A session that uses
// XNNPACK has the table of one that does not, plus XNNPACK's entries where they go at that level
// (at the portable level less the hand kernels: that level is XNNPACK's beside it).
#pragma once

#include <vector>

#include "kernel_isa.h"
#include "operators.h"

namespace fl {

struct StepKernels {
  // The session takes hand kernels for the steps they do (the steps fused into one among them):
  // not at the portable level beside XNNPACK.
  bool handKernels = false;
  std::vector<ConvolutionKernel> conv2d;  // the last takes any convolution
  std::vector<ClampedKernel> add, mul, clamp;
  std::vector<PreluKernel> prelu;
  std::vector<MaxPoolKernel> maxPool2d;
  std::vector<PadKernel> pad;
};

// The table of sessions at level `isa` that use XNNPACK or not (a build without it has only the
// tables without it).
const StepKernels& stepKernels(KernelIsa isa, bool xnnpack);

// Prepares `step` with the first of `kernels` that takes it; false if that one fails (or none takes it).
template <typename Kernels, typename... Arguments>
bool prepareWithFirst(const Kernels& kernels, Step& step, const Arguments&... arguments) {
  for (const auto kernel : kernels) {
    const Prepared prepared = kernel(step, arguments...);
    if (prepared != Prepared::DECLINED) return prepared == Prepared::READY;
  }
  return false;
}

}  // namespace fl
