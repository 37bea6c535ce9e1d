// Steps that a hand-written kernel of the session's level runs instead of XNNPACK: their
// preparation at load (weights rearranged, shapes and clamps recorded in the step) and their run
// functions. Which shapes each level takes is decided beside the kernels (kernels/kernel_selection.cpp).
#include <algorithm>

#include "depthwise_direct.h"
#include "image_conv.h"
#include "operators.h"

namespace fl {
namespace {

// XNNPACK's depthwise kernel gathers its taps through a pointer per output pixel; walking the rows
// directly is several times faster for the 3x3, stride 1, pad 1 layers from about 4 x 4 pixels up.
bool runDirectDepthwise(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  directDepthwise3x3(step.isa, step.inputs[0]->data(), xs[1], xs[2], xs[3], step.inputs[1]->data(),
                     b ? b->data() : nullptr, step.directClamp.lo, step.directClamp.hi, step.outputs[0]->data());
  return true;
}

bool takesDirectDepthwise(const Step& step, const Conv2dParams& p) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const int32_t cin = xs[3], cout = ws[0];
  return xs[0] == 1 && p.groups == cin && cout == cin && ws[1] == 3 && ws[2] == 3 && p.sh == 1 && p.sw == 1 &&
         p.dh == 1 && p.dw == 1 && p.top == 1 && p.left == 1 && p.bottom == 1 && p.right == 1 && xs[1] >= 4 &&
         xs[2] >= 4 && directDepthwiseAvailable(step.isa, cin);
}

bool runImageConvStep(Step& step) {
  runImageConv(step.isa, step.inputs[0]->data(), step.imagePointers, step.imageShape, step.outputs[0]->data());
  return true;
}

// The first layer of an image network: few input channels, so XNNPACK's packing pays off badly.
void prepareImageConv(Step& step, const Conv2dParams& p, float lo, float hi) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const int32_t cin = xs[3], cout = ys[3];
  std::vector<float>& w = step.fusedWeights;
  w.assign(size_t(9 * cin * cout + cout), 0.0f);
  const float* source = step.inputs[1]->data();  // [cout][3][3][cin]
  for (int32_t o = 0; o < cout; ++o)
    for (int32_t k = 0; k < 9; ++k)
      for (int32_t i = 0; i < cin; ++i) w[size_t((k * cin + i) * cout + o)] = source[(o * 9 + k) * cin + i];
  float* bias = w.data() + 9 * cin * cout;
  if (step.inputs.size() > 2 && step.inputs[2]) std::copy_n(step.inputs[2]->data(), cout, bias);
  step.imagePointers = {w.data(), bias};
  step.imageShape = {xs[1], xs[2], cin, ys[1], ys[2], cout, p.sh, p.top, p.left, lo, hi};
  step.run = runImageConvStep;
  step.handKernel = "image";
}

}  // namespace

bool runsAsImageConv(KernelIsa isa, const OperatorDesc& op, const std::vector<int32_t>& xs,
                     const std::vector<int32_t>& ws) {
  Conv2dParams p{};
  if (!convParams(op, p)) return false;
  return xs[0] == 1 && p.groups == 1 && ws[1] == 3 && ws[2] == 3 && p.sh == p.sw && p.dh == 1 && p.dw == 1 &&
         imageConvSupported(isa, xs[3], ws[0]);
}

bool prepareHandConvolution(Step& step, const Conv2dParams& p, float lo, float hi) {
  if (takesDirectDepthwise(step, p)) {
    step.directClamp = {lo, hi};
    step.run = runDirectDepthwise;
    step.handKernel = "direct depthwise";
    return true;
  }
  if (runsAsImageConv(step.isa, *step.op, step.inputs[0]->storedShape(), step.inputs[1]->storedShape())) {
    prepareImageConv(step, p, lo, hi);
    return true;
  }
  return false;
}

}  // namespace fl
