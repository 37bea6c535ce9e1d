// Steps that a hand-written kernel of the session's level runs instead of XNNPACK: their
// preparation at load (weights rearranged, shapes and clamps recorded in the step) and their run
// functions. Which shapes each level takes is decided beside the kernels (kernels/kernel_selection.cpp).
#include <algorithm>

#include "add_prelu.h"
#include "dense_half.h"
#include "depthwise_direct.h"
#include "depthwise_pointwise.h"
#include "image_conv.h"
#include "narrow_conv.h"
#include "operators.h"
#include "residual_block.h"
#include "winograd_conv.h"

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

bool runDirectDepthwiseStride2(Step& step) {
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  directDepthwise3x3Stride2(step.isa, step.inputs[0]->data(), step.stride2Shape, step.inputs[1]->data(),
                            b ? b->data() : nullptr, step.outputs[0]->data());
  return true;
}

// The layers that halve the map: XNNPACK gathers their taps through the same per-pixel pointers.
// From 8 x 8 output pixels up the direct kernel is ahead at both levels (96 x 96 x 16 in: about a
// third of XNNPACK's time at AVX-512, half at AVX2); below, the two are level.
bool takesDirectDepthwiseStride2(const Step& step, const Conv2dParams& p) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const int32_t cin = xs[3], cout = ws[0];
  return xs[0] == 1 && p.groups == cin && cout == cin && ws[1] == 3 && ws[2] == 3 && p.sh == 2 && p.sw == 2 &&
         p.dh == 1 && p.dw == 1 && p.top <= 1 && p.left <= 1 && p.bottom <= 1 && p.right <= 1 && ys[1] >= 8 &&
         ys[2] >= 8 && directDepthwiseAvailable(step.isa, cin);
}

bool runWinogradStep(Step& step) {
  runWinogradConv(step.isa, step.inputs[0]->data(), step.fusedWeights.data(), step.winogradShape,
                  step.outputs[0]->data());
  return true;
}

// Dense 3x3 layers at stride 1 with few channels, at any dilation: Winograd's transform needs 16
// products per 2x2 outputs where XNNPACK's direct convolution needs 36.
bool takesWinograd(const Step& step, const Conv2dParams& p) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  return xs[0] == 1 && p.groups == 1 && ws[1] == 3 && ws[2] == 3 && p.sh == 1 && p.sw == 1 && p.dh == p.dw &&
         p.dh >= 1 && winogradConvSupported(step.isa, xs[3], ws[0]);
}

void prepareWinograd(Step& step, const Conv2dParams& p, float lo, float hi) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  step.fusedWeights = winogradWeights(step.inputs[1]->data(), b ? b->data() : nullptr, xs[3], ys[3]);
  step.winogradShape = {xs[1], xs[2], xs[3], ys[1], ys[2], ys[3], p.dh, p.top, p.left, lo, hi};
  step.run = runWinogradStep;
  step.handKernel = "winograd";
}

bool runDenseHalfStep(Step& step) {
  runDenseHalf(step.isa, step.inputs[0]->data(), step.halfWeights.data(), step.fusedWeights.data(), step.denseShape,
               step.outputs[0]->data());
  return true;
}

// A convolution whose window is its whole input (one output pixel) is a dense layer over the input
// read in order; it takes the half-precision kernel when every weight is a half-precision value.
bool prepareDenseHalf(Step& step, const Conv2dParams& p, float lo, float hi) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  if (xs[0] != 1 || p.groups != 1 || p.dh != 1 || p.dw != 1 || p.top || p.left || p.bottom || p.right ||
      ws[1] != xs[1] || ws[2] != xs[2] || ys[1] != 1 || ys[2] != 1)
    return false;
  const int32_t inputs = xs[1] * xs[2] * xs[3], outputs = ws[0];
  if (!denseHalfSupported(step.isa, inputs, outputs)) return false;
  const int32_t panel = denseHalfPanel(step.isa);
  const int32_t padded = (outputs + panel - 1) / panel * panel;
  std::vector<uint16_t>& w = step.halfWeights;
  w.assign(size_t(padded) * size_t(inputs), 0);
  const float* source = step.inputs[1]->data();  // [outputs][inputs]
  std::vector<uint16_t> row(static_cast<size_t>(inputs));
  for (int32_t o = 0; o < outputs; ++o) {
    if (!exactHalves(source + int64_t(o) * inputs, inputs, row.data())) {
      w.clear();
      return false;
    }
    uint16_t* column = w.data() + size_t(o / panel) * size_t(inputs) * size_t(panel) + size_t(o % panel);
    for (int32_t i = 0; i < inputs; ++i) column[size_t(i) * size_t(panel)] = row[size_t(i)];
  }
  step.fusedWeights.assign(size_t(padded), 0.0f);
  if (step.inputs.size() > 2 && step.inputs[2]) std::copy_n(step.inputs[2]->data(), outputs, step.fusedWeights.data());
  step.denseShape = {inputs, outputs, lo, hi};
  step.run = runDenseHalfStep;
  step.handKernel = "dense half";
  return true;
}

bool runNarrowConvStep(Step& step) {
  runNarrowConv(step.isa, step.inputs[0]->data(), step.fusedWeights.data(), step.narrowShape, step.outputs[0]->data());
  return true;
}

// A layer into a handful of outputs per pixel (the detector's heads), whatever its window.
bool prepareNarrowConv(Step& step, const Conv2dParams& p, float lo, float hi) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  if (xs[0] != 1 || p.groups != 1 || !narrowConvSupported(step.isa, xs[3], ws[0], step.xnnpack)) return false;
  step.narrowShape = {xs[1], xs[2], xs[3], ys[1], ys[2], ys[3], ws[1], ws[2], p.sh, p.sw, p.dh, p.dw, p.top, p.left,
                      lo, hi};
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  step.fusedWeights = narrowConvWeights(step.inputs[1]->data(), b ? b->data() : nullptr, step.narrowShape,
                                        narrowConvPanel(step.isa, ws[0]));
  step.run = runNarrowConvStep;
  step.handKernel = "narrow";
  return true;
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

bool runAddPreluStep(Step& step) {
  runAddPrelu(step.isa, step.inputs[0]->data(), step.inputs[1]->data(), step.inputs[2]->data(), step.addPreluShape,
              step.outputs[0]->data());
  return true;
}

bool runResidualBlockStep(Step& step) {
  runResidualBlock(step.isa, step.inputs[0]->data(), step.blockPointers, step.blockShape, step.outputs[0]->data());
  return true;
}

bool runFused(Step& step) {
  runDepthwisePointwise(step.isa, step.inputs[0]->data(), step.fusedPointers, step.fusedShape, step.outputs[0]->data());
  return true;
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
  if (takesDirectDepthwiseStride2(step, p)) {
    const auto& xs = step.inputs[0]->storedShape();
    const auto& ys = step.outputs[0]->storedShape();
    step.stride2Shape = {xs[1], xs[2], xs[3], ys[1], ys[2], p.top, p.left, lo, hi};
    step.run = runDirectDepthwiseStride2;
    step.handKernel = "direct depthwise stride 2";
    return true;
  }
  if (takesWinograd(step, p)) {
    prepareWinograd(step, p, lo, hi);
    return true;
  }
  if (runsAsImageConv(step.isa, *step.op, step.inputs[0]->storedShape(), step.inputs[1]->storedShape())) {
    prepareImageConv(step, p, lo, hi);
    return true;
  }
  return prepareDenseHalf(step, p, lo, hi) || prepareNarrowConv(step, p, lo, hi);
}

// The ADD step takes over: residual, shortcut (the input of an absorbed PAD or pool) and alpha in,
// the PReLU's output out.
void prepareAddPreluStep(Step& addStep, const Step& preluStep, const Step* padStep, const Step* poolStep,
                     int32_t shortcut) {
  Tensor* residual = addStep.inputs[size_t(1 - shortcut)];
  Tensor* shortcutTensor = poolStep  ? poolStep->inputs[0]
                           : padStep ? padStep->inputs[0]
                                     : addStep.inputs[size_t(shortcut)];
  float lo, hi;
  clampRange(*addStep.op, lo, hi);
  const std::vector<int32_t>& dims = residual->storedShape();
  AddPreluShape& shape = addStep.addPreluShape;
  shape = {residual->elementCount() / dims.back(), dims.back(), shortcutTensor->storedShape().back(), lo, hi};
  if (poolStep) {
    shape.pooled = true;
    shape.height = dims[1];
    shape.width = dims[2];
    shape.poolWidth = shortcutTensor->storedShape()[2];
  }
  addStep.inputs = {residual, shortcutTensor, preluStep.inputs[1]};
  addStep.outputs = preluStep.outputs;
  addStep.fused = true;
  addStep.fusedName = poolStep ? (padStep ? "POOL+PAD+ADD+PRELU" : "POOL+ADD+PRELU")
                               : (padStep ? "PAD+ADD+PRELU" : "ADD+PRELU");
  addStep.handKernel = "add+prelu";
  addStep.run = runAddPreluStep;
}

namespace {

struct FusedWeights {
  float *taps, *depthwiseBias, *pointwise, *pointwiseBias;
};

// The weights of a 3x3 depthwise step (c channels) and of the 1x1 step it feeds (co outputs), laid
// out in the head's fusedWeights: taps [9][c], the depthwise bias, the 1x1 weights with input
// channel ch of output o at pointwiseAt(o, ch), and the 1x1 bias.
template <typename Index>
FusedWeights rearrangeFusedWeights(Step& dwStep, const Step& pwStep, int32_t c, int32_t co, Index pointwiseAt) {
  std::vector<float>& w = dwStep.fusedWeights;
  w.assign(size_t(9 * c + c + c * co + co), 0.0f);
  FusedWeights f;
  f.taps = w.data();
  f.depthwiseBias = f.taps + 9 * c;
  f.pointwise = f.depthwiseBias + c;
  f.pointwiseBias = f.pointwise + c * co;
  const float* dwSource = dwStep.inputs[1]->data();  // [c][3][3][1]
  for (int32_t ch = 0; ch < c; ++ch)
    for (int32_t k = 0; k < 9; ++k) f.taps[k * c + ch] = dwSource[ch * 9 + k];
  if (dwStep.inputs.size() > 2 && dwStep.inputs[2]) std::copy_n(dwStep.inputs[2]->data(), c, f.depthwiseBias);
  const float* pwSource = pwStep.inputs[1]->data();  // [co][1][1][c]
  for (int32_t o = 0; o < co; ++o)
    for (int32_t ch = 0; ch < c; ++ch) f.pointwise[pointwiseAt(o, ch)] = pwSource[o * c + ch];
  if (pwStep.inputs.size() > 2 && pwStep.inputs[2]) std::copy_n(pwStep.inputs[2]->data(), co, f.pointwiseBias);
  return f;
}

}  // namespace

void prepareDepthwisePointwiseStep(Step& dwStep, const Step& pwStep) {
  const Tensor& x = *dwStep.inputs[0];
  const Tensor& y = *pwStep.outputs[0];
  const int32_t c = x.storedShape()[3], co = y.storedShape()[3];
  const FusedWeights f = rearrangeFusedWeights(dwStep, pwStep, c, co, [co](int32_t o, int32_t ch) { return ch * co + o; });
  dwStep.fusedPointers = {f.taps, f.depthwiseBias, f.pointwise, f.pointwiseBias};

  std::vector<int32_t> strides = intsOr(*dwStep.op, "strides", {1, 1});
  std::vector<int32_t> pads = intsOr(*dwStep.op, "pads", {0, 0, 0, 0});
  DepthwisePointwiseShape& s = dwStep.fusedShape;
  s.height = x.storedShape()[1];
  s.width = x.storedShape()[2];
  s.channels = c;
  s.outHeight = y.storedShape()[1];
  s.outWidth = y.storedShape()[2];
  s.outChannels = co;
  s.stride = strides[0];
  s.padTop = pads[0];
  s.padLeft = pads[1];
  clampRange(*dwStep.op, s.depthwiseMin, s.depthwiseMax);
  clampRange(*pwStep.op, s.pointwiseMin, s.pointwiseMax);
  dwStep.fused = true;
  dwStep.handKernel = "depthwise+1x1";
  dwStep.fusedName = "DEPTHWISE+1x1";
  dwStep.outputs = pwStep.outputs;
  dwStep.run = runFused;
}


bool prepareImagePreluStep(Step& convStep, const Step& preluStep) {
  convStep.outputs = preluStep.outputs;
  if (!prepareConv2d(convStep) || convStep.handKernel == nullptr) return false;
  convStep.imagePointers.alpha = preluStep.inputs[1]->data();
  convStep.fused = true;
  convStep.fusedName = "CONV_2D+PRELU";
  return true;
}

void prepareResidualBlockStep(Step& dwStep, const Step& pwStep, const Step& addStep, const Step& preluStep,
                              bool pooled) {
  const auto& xs = dwStep.inputs[0]->storedShape();
  const auto& ys = preluStep.outputs[0]->storedShape();
  const int32_t c = xs[3], co = ys[3];
  const int32_t panel = residualBlockPanel(dwStep.isa, co);
  const FusedWeights f = rearrangeFusedWeights(dwStep, pwStep, c, co, [c, panel](int32_t o, int32_t ch) {
    return (o / panel * c + ch) * panel + o % panel;
  });
  dwStep.blockPointers = {f.taps, f.depthwiseBias, f.pointwise, f.pointwiseBias, preluStep.inputs[1]->data()};

  Conv2dParams p{};
  convParams(*dwStep.op, p);
  ResidualBlockShape& s = dwStep.blockShape;
  s = {xs[1], xs[2], c, ys[1], ys[2], co, p.sh, p.top, p.left, pooled, 0, 0, 0, 0, 0, 0};
  clampRange(*dwStep.op, s.depthwiseMin, s.depthwiseMax);
  clampRange(*pwStep.op, s.pointwiseMin, s.pointwiseMax);
  clampRange(*addStep.op, s.sumMin, s.sumMax);
  dwStep.fused = true;
  dwStep.fusedName = pooled ? (co > c ? "BLOCK:DW/2+1x1+POOL+PAD+ADD+PRELU" : "BLOCK:DW/2+1x1+POOL+ADD+PRELU")
                            : "BLOCK:DW+1x1+ADD+PRELU";
  dwStep.handKernel = "residual block";
  dwStep.inputs.resize(1);
  dwStep.outputs = preluStep.outputs;
  dwStep.run = runResidualBlockStep;
}

}  // namespace fl
