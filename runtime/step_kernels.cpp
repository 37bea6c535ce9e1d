#include "step_kernels.h"

#include "kernel_table.h"

namespace fl {
namespace {

StepKernels tableOf(KernelIsa isa, bool xnnpack) {
  StepKernels k;
  k.handKernels = sessionTakesHandKernels(isa, xnnpack);
  if (k.handKernels) k.conv2d = handConvolutionKernels();
  // Beside XNNPACK the narrow and dense kernels go ahead of its convolutions at AVX2 only, where
  // they take their layers in about half its time; at AVX-512 XNNPACK's kernels are level with
  // them and keep those layers but for those that the hand kernels above take (the wide 1x1
  // layers and the narrowest heads), and the portable level beside it is XNNPACK's (the figures and
  // those rules are beside the kernels' rules, kernels/kernel_selection.cpp).
#if FL_WITH_XNNPACK
  const bool xnnpackFirst = xnnpack && isa != KernelIsa::AVX2;
  if (xnnpackFirst) k.conv2d.push_back(prepareXnnConv2d);
#endif
  k.conv2d.push_back(prepareNarrowConv);
  k.conv2d.push_back(prepareDenseConv);
#if FL_WITH_XNNPACK
  if (xnnpack && !xnnpackFirst) k.conv2d.push_back(prepareXnnConv2d);
#endif
  k.conv2d.push_back(prepareGeneralConv);

  // The other operators run on XNNPACK wherever the session uses it (none has a hand kernel of its
  // own; the fused steps take them over where a hand kernel runs them).
  k.maxPool2d.push_back(preparePick);
#if FL_WITH_XNNPACK
  if (xnnpack) {
    k.add.push_back(prepareXnnAdd);
    k.mul.push_back(prepareXnnMul);
    k.clamp.push_back(prepareXnnClamp);
    k.prelu.push_back(prepareXnnPrelu);
    k.maxPool2d.push_back(prepareXnnMaxPool2d);
    k.pad.push_back(prepareXnnPad);
  }
#else
  (void)isa;
  (void)xnnpack;
#endif
  k.add.push_back(prepareOwnAdd);
  k.mul.push_back(prepareOwnMul);
  k.clamp.push_back(prepareOwnClamp);
  k.prelu.push_back(prepareOwnPrelu);
  k.maxPool2d.push_back(prepareOwnMaxPool2d);
  k.pad.push_back(prepareOwnPad);
  return k;
}

}  // namespace

const StepKernels& stepKernels(KernelIsa isa, bool xnnpack) {
  constexpr int32_t kLevels = int32_t(KernelIsa::AVX512) + 1;
  static const std::vector<StepKernels> tables = [] {
    std::vector<StepKernels> t;
    for (int32_t level = 0; level < kLevels; ++level)
      for (bool withXnnpack : {false, true}) t.push_back(tableOf(KernelIsa(level), withXnnpack && FL_WITH_XNNPACK));
    return t;
  }();
  return tables[size_t(int32_t(isa) * 2 + (xnnpack && FL_WITH_XNNPACK))];
}

}  // namespace fl
