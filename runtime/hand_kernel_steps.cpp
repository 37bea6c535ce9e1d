// Steps that a hand-written kernel of the session's level runs instead of XNNPACK: their
// preparation at load (the level's kernel taken from its table, weights rearranged, shapes and
// clamps recorded in what the step keeps) and their run functions. Which shapes each level takes
// is decided beside the kernels (kernels/kernel_selection.cpp).
#include <algorithm>

#include "add_prelu.h"
#include "dense_conv.h"
#include "dense_half.h"
#include "depthwise_direct.h"
#include "depthwise_pointwise.h"
#include "dilated_conv.h"
#include "image_conv.h"
#include "kernel_table.h"
#include "narrow_conv.h"
#include "operators.h"
#include "packed_weights_step.h"
#include "residual_block.h"
#include "winograd_conv.h"

namespace fl {
namespace {

// XNNPACK's depthwise kernel gathers its taps through a pointer per output pixel; walking the rows
// directly is several times faster for the 3x3, stride 1, pad 1 layers from about 4 x 4 pixels up.
struct DirectDepthwiseStep {
  decltype(LevelKernels::directDepthwise) kernel;
  float lo, hi;
};

bool runDirectDepthwise(Step& step) {
  const DirectDepthwiseStep& s = step.state<DirectDepthwiseStep>();
  const auto& xs = step.inputs[0]->storedShape();
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  s.kernel(step.inputs[0]->data(), xs[1], xs[2], xs[3], step.inputs[1]->data(), b ? b->data() : nullptr, s.lo, s.hi,
           step.outputs[0]->data());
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

Prepared prepareDirectDepthwise(Step& step, const Conv2dParams& p, float lo, float hi) {
  if (!takesDirectDepthwise(step, p)) return Prepared::DECLINED;
  step.keep(DirectDepthwiseStep{levelKernels(step.isa).directDepthwise, lo, hi});
  step.run = runDirectDepthwise;
  step.handKernel = "direct depthwise";
  return Prepared::READY;
}

struct DirectDepthwiseStride2Step {
  decltype(LevelKernels::directDepthwiseStride2) kernel;
  DepthwiseStride2Shape shape;
};

bool runDirectDepthwiseStride2(Step& step) {
  const DirectDepthwiseStride2Step& s = step.state<DirectDepthwiseStride2Step>();
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  s.kernel(step.inputs[0]->data(), s.shape, step.inputs[1]->data(), b ? b->data() : nullptr, step.outputs[0]->data());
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

Prepared prepareDirectDepthwiseStride2(Step& step, const Conv2dParams& p, float lo, float hi) {
  if (!takesDirectDepthwiseStride2(step, p)) return Prepared::DECLINED;
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  step.keep(DirectDepthwiseStride2Step{levelKernels(step.isa).directDepthwiseStride2,
                                       {xs[1], xs[2], xs[3], ys[1], ys[2], p.top, p.left, lo, hi}});
  step.run = runDirectDepthwiseStride2;
  step.handKernel = "direct depthwise stride 2";
  return Prepared::READY;
}

struct WinogradStep {
  decltype(LevelKernels::winogradConv) kernel;
  std::vector<float> weights;  // transformed
  WinogradShape shape;
};

bool runWinogradStep(Step& step) {
  const WinogradStep& s = step.state<WinogradStep>();
  s.kernel(step.inputs[0]->data(), s.weights.data(), s.shape, step.outputs[0]->data());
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

Prepared prepareWinograd(Step& step, const Conv2dParams& p, float lo, float hi) {
  if (!takesWinograd(step, p)) return Prepared::DECLINED;
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  step.keep(WinogradStep{levelKernels(step.isa).winogradConv,
                         winogradWeights(step.inputs[1]->data(), b ? b->data() : nullptr, xs[3], ys[3]),
                         {xs[1], xs[2], xs[3], ys[1], ys[2], ys[3], p.dh, p.top, p.left, lo, hi}});
  step.run = runWinogradStep;
  step.handKernel = "winograd";
  return Prepared::READY;
}

struct DenseHalfStep {
  decltype(LevelKernels::denseHalf) kernel;
  std::vector<uint16_t> weights;  // in panels of the level's width
  std::vector<float> bias;        // padded to whole panels
  DenseHalfShape shape;
};

bool runDenseHalfStep(Step& step) {
  const DenseHalfStep& s = step.state<DenseHalfStep>();
  s.kernel(step.inputs[0]->data(), s.weights.data(), s.bias.data(), s.shape, step.outputs[0]->data());
  return true;
}

// A convolution whose window is its whole input (one output pixel) is a dense layer over the input
// read in order; it takes the half-precision kernel when every weight is a half-precision value.
Prepared prepareDenseHalf(Step& step, const Conv2dParams& p, float lo, float hi) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  if (xs[0] != 1 || p.groups != 1 || p.dh != 1 || p.dw != 1 || p.top || p.left || p.bottom || p.right ||
      ws[1] != xs[1] || ws[2] != xs[2] || ys[1] != 1 || ys[2] != 1)
    return Prepared::DECLINED;
  const int32_t inputs = xs[1] * xs[2] * xs[3], outputs = ws[0];
  if (!denseHalfSupported(step.isa, inputs, outputs)) return Prepared::DECLINED;
  const int32_t panel = denseHalfPanel(step.isa);
  const int32_t padded = (outputs + panel - 1) / panel * panel;
  std::vector<uint16_t> w(size_t(padded) * size_t(inputs), 0);
  const float* source = step.inputs[1]->data();  // [outputs][inputs]
  std::vector<uint16_t> row(static_cast<size_t>(inputs));
  for (int32_t o = 0; o < outputs; ++o) {
    if (!exactHalves(source + int64_t(o) * inputs, inputs, row.data())) return Prepared::DECLINED;
    uint16_t* column = w.data() + size_t(o / panel) * size_t(inputs) * size_t(panel) + size_t(o % panel);
    for (int32_t i = 0; i < inputs; ++i) column[size_t(i) * size_t(panel)] = row[size_t(i)];
  }
  std::vector<float> bias(size_t(padded), 0.0f);
  if (step.inputs.size() > 2 && step.inputs[2]) std::copy_n(step.inputs[2]->data(), outputs, bias.data());
  step.keep(DenseHalfStep{levelKernels(step.isa).denseHalf, std::move(w), std::move(bias), {inputs, outputs, lo, hi}});
  step.run = runDenseHalfStep;
  step.handKernel = "dense half";
  return Prepared::READY;
}

// Its weights in panels of the level's width.
using NarrowConvStep = PackedWeightsStep<decltype(LevelKernels::narrowConv), NarrowConvShape>;

// A layer into a handful of outputs per pixel (the detector's heads), whatever its window.
bool takesNarrowConv(const Step& step, const Conv2dParams& p) {
  const auto& xs = step.inputs[0]->storedShape();
  return xs[0] == 1 && p.groups == 1 && narrowConvSupported(step.isa, xs[3], step.inputs[1]->storedShape()[0]);
}

}  // namespace

Prepared prepareNarrowConv(Step& step, const Conv2dParams& p, float lo, float hi) {
  if (!takesNarrowConv(step, p)) return Prepared::DECLINED;
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  NarrowConvStep& s = step.keep(NarrowConvStep{levelKernels(step.isa).narrowConv, {}, {}});
  s.shape = {xs[1], xs[2], xs[3], ys[1], ys[2], ys[3], ws[1], ws[2], p.sh, p.sw, p.dh, p.dw, p.top, p.left, lo, hi};
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  s.weights = narrowConvWeights(step.inputs[1]->data(), b ? b->data() : nullptr, s.shape,
                                narrowConvPanel(step.isa, ws[0]));
  step.run = NarrowConvStep::run;
  step.handKernel = "narrow";
  return Prepared::READY;
}

namespace {

using DilatedConvStep = PackedWeightsStep<decltype(LevelKernels::dilatedConv), DilatedConvShape>;

Prepared prepareDilatedConv(Step& step, const Conv2dParams& p, float lo, float hi) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  if (xs[0] != 1 || p.groups != 1 || ws[1] != 3 || ws[2] != 3 || p.sh != 1 || p.sw != 1 || p.dh != p.dw ||
      !dilatedConvSupported(step.isa, xs[3], ws[0], p.dh))
    return Prepared::DECLINED;
  DilatedConvStep& s = step.keep(DilatedConvStep{levelKernels(step.isa).dilatedConv, {}, {}});
  s.shape = {xs[1], xs[2], xs[3], ys[1], ys[2], ys[3], 3, 3, 1, 1, p.dh, p.dw, p.top, p.left, lo, hi};
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  s.weights = narrowConvWeights(step.inputs[1]->data(), b ? b->data() : nullptr, s.shape, kDilatedConvPanel);
  step.run = DilatedConvStep::run;
  step.handKernel = "dilated";
  return Prepared::READY;
}

// The wide 1x1 layers that the dense kernel takes ahead of XNNPACK (where a session has no
// XNNPACK it takes them anyway, as every layer no other kernel takes).
Prepared prepareWideOneByOne(Step& step, const Conv2dParams& p, float lo, float hi) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  if (ws[1] != 1 || ws[2] != 1 || p.sh != 1 || p.sw != 1 || p.top || p.left || p.bottom || p.right ||
      !denseConvLeadsOneByOne(step.isa, xs[3], ws[0]))
    return Prepared::DECLINED;
  return prepareDenseConv(step, p, lo, hi);
}

// The narrowest heads, which the narrow kernel takes ahead of XNNPACK.
Prepared prepareNarrowestHeads(Step& step, const Conv2dParams& p, float lo, float hi) {
  if (!narrowConvLeadsXnnpack(step.isa, step.inputs[0]->storedShape()[3], step.inputs[1]->storedShape()[0]))
    return Prepared::DECLINED;
  return prepareNarrowConv(step, p, lo, hi);
}

struct ImageConvStep {
  decltype(LevelKernels::imageConv) kernel;
  std::vector<float> weights;  // [3][3][cin][cout], then the bias
  ImageConvWeights pointers;   // into weights (and the PReLU's alpha when fused with it)
  ImageConvShape shape;
};

bool runImageConvStep(Step& step) {
  const ImageConvStep& s = step.state<ImageConvStep>();
  s.kernel(step.inputs[0]->data(), s.pointers, s.shape, step.outputs[0]->data());
  return true;
}

// The first layer of an image network: few input channels, so XNNPACK's packing pays off badly.
Prepared prepareImageConv(Step& step, const Conv2dParams& p, float lo, float hi) {
  if (!runsAsImageConv(step.isa, *step.op, step.inputs[0]->storedShape(), step.inputs[1]->storedShape()))
    return Prepared::DECLINED;
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const int32_t cin = xs[3], cout = ys[3];
  ImageConvStep& s = step.keep(ImageConvStep{levelKernels(step.isa).imageConv, {}, {}, {}});
  std::vector<float>& w = s.weights;
  w.assign(size_t(9 * cin * cout + cout), 0.0f);
  const float* source = step.inputs[1]->data();  // [cout][3][3][cin]
  for (int32_t o = 0; o < cout; ++o)
    for (int32_t k = 0; k < 9; ++k)
      for (int32_t i = 0; i < cin; ++i) w[size_t((k * cin + i) * cout + o)] = source[(o * 9 + k) * cin + i];
  float* bias = w.data() + 9 * cin * cout;
  if (step.inputs.size() > 2 && step.inputs[2]) std::copy_n(step.inputs[2]->data(), cout, bias);
  s.pointers = {w.data(), bias};
  s.shape = {xs[1], xs[2], cin, ys[1], ys[2], cout, p.sh, p.top, p.left, lo, hi};
  step.run = runImageConvStep;
  step.handKernel = "image";
  return Prepared::READY;
}

struct AddPreluStep {
  decltype(LevelKernels::addPrelu) kernel;
  AddPreluShape shape;
};

bool runAddPreluStep(Step& step) {
  const AddPreluStep& s = step.state<AddPreluStep>();
  s.kernel(step.inputs[0]->data(), step.inputs[1]->data(), step.inputs[2]->data(), s.shape, step.outputs[0]->data());
  return true;
}

struct ResidualBlockStep {
  decltype(LevelKernels::residualBlock) kernel;
  std::vector<float> weights;    // see rearrangeFusedWeights
  std::vector<uint16_t> halves;  // the 1x1 weights' panels as halves, where they all are halves
  ResidualBlockWeights pointers;  // into weights, and the PReLU's alpha
  ResidualBlockShape shape;
};

bool runResidualBlockStep(Step& step) {
  const ResidualBlockStep& s = step.state<ResidualBlockStep>();
  s.kernel(step.inputs[0]->data(), s.pointers, s.shape, step.outputs[0]->data());
  return true;
}

// A depthwise + 1x1 pair as the fused kernel reads it.
struct DepthwisePointwiseLayer {
  std::vector<float> weights;          // see rearrangeFusedWeights
  DepthwisePointwiseWeights pointers;  // into weights
  DepthwisePointwiseShape shape;
};

struct DepthwisePointwiseStep {
  decltype(LevelKernels::depthwisePointwise) kernel;
  DepthwisePointwiseLayer layer;
};

bool runFused(Step& step) {
  const DepthwisePointwiseStep& s = step.state<DepthwisePointwiseStep>();
  s.kernel(step.inputs[0]->data(), s.layer.pointers, s.layer.shape, step.outputs[0]->data());
  return true;
}

struct DepthwiseChainStep {
  decltype(LevelKernels::depthwisePointwiseChain) kernel;
  DepthwisePointwiseLayer first, second;
  std::vector<float> ring;  // kDepthwiseChainRows rows of the first pair's output
};

bool runDepthwiseChain(Step& step) {
  DepthwiseChainStep& s = step.state<DepthwiseChainStep>();
  s.kernel(step.inputs[0]->data(), s.first.pointers, s.first.shape, s.second.pointers, s.second.shape, s.ring.data(),
           step.outputs[0]->data());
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

const std::vector<ConvolutionKernel>& handConvolutionKernels() {
  static const std::vector<ConvolutionKernel> kernels = {
      prepareDirectDepthwise, prepareDirectDepthwiseStride2, prepareWinograd, prepareDilatedConv,
      prepareImageConv,       prepareDenseHalf,              prepareWideOneByOne,           prepareNarrowestHeads,
  };
  return kernels;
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
  AddPreluShape& shape = addStep.keep(AddPreluStep{levelKernels(addStep.isa).addPrelu, {}}).shape;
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
// out in `w`: taps [9][c], the depthwise bias, the 1x1 weights with input
// channel ch of output o at pointwiseAt(o, ch), and the 1x1 bias.
template <typename Index>
FusedWeights rearrangeFusedWeights(std::vector<float>& w, const Step& dwStep, const Step& pwStep, int32_t c, int32_t co,
                                   Index pointwiseAt) {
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

DepthwisePointwiseLayer depthwisePointwiseLayer(const Step& dwStep, const Step& pwStep) {
  const Tensor& x = *dwStep.inputs[0];
  const Tensor& y = *pwStep.outputs[0];
  const int32_t c = x.storedShape()[3], co = y.storedShape()[3];
  DepthwisePointwiseLayer layer;
  const FusedWeights f = rearrangeFusedWeights(layer.weights, dwStep, pwStep, c, co, [c](int32_t o, int32_t ch) {
    return pointwiseWeightAt(o, ch, c);
  });
  layer.pointers = {f.taps, f.depthwiseBias, f.pointwise, f.pointwiseBias};

  std::vector<int32_t> strides = intsOr(*dwStep.op, "strides", {1, 1});
  std::vector<int32_t> pads = intsOr(*dwStep.op, "pads", {0, 0, 0, 0});
  DepthwisePointwiseShape& s = layer.shape;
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
  return layer;
}

}  // namespace

void prepareDepthwisePointwiseStep(Step& dwStep, const Step& pwStep) {
  dwStep.keep(
      DepthwisePointwiseStep{levelKernels(dwStep.isa).depthwisePointwise, depthwisePointwiseLayer(dwStep, pwStep)});
  dwStep.fused = true;
  dwStep.handKernel = "depthwise+1x1";
  dwStep.fusedName = "DEPTHWISE+1x1";
  dwStep.outputs = pwStep.outputs;
  dwStep.run = runFused;
}

void prepareDepthwiseChainStep(Step& dwStep, const Step& pwStep, const Step& secondDw, const Step& secondPw) {
  DepthwiseChainStep& chain = dwStep.keep(DepthwiseChainStep{levelKernels(dwStep.isa).depthwisePointwiseChain,
                                                               depthwisePointwiseLayer(dwStep, pwStep),
                                                               depthwisePointwiseLayer(secondDw, secondPw),
                                                               {}});
  const DepthwisePointwiseShape& first = chain.first.shape;
  chain.ring.assign(size_t(kDepthwiseChainRows) * size_t(first.outWidth) * size_t(first.outChannels), 0.0f);
  dwStep.fused = true;
  dwStep.handKernel = "depthwise+1x1 chain";
  dwStep.fusedName = "(DEPTHWISE+1x1)x2";
  dwStep.outputs = secondPw.outputs;
  dwStep.run = runDepthwiseChain;
}


bool prepareImagePreluStep(Step& convStep, const Step& preluStep) {
  convStep.outputs = preluStep.outputs;
  if (!prepareConv2d(convStep) || convStep.run != runImageConvStep) return false;
  convStep.state<ImageConvStep>().pointers.alpha = preluStep.inputs[1]->data();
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
  ResidualBlockStep& block = dwStep.keep(ResidualBlockStep{levelKernels(dwStep.isa).residualBlock, {}, {}, {}, {}});
  const FusedWeights f = rearrangeFusedWeights(block.weights, dwStep, pwStep, c, co, [c, panel](int32_t o, int32_t ch) {
    return (o / panel * c + ch) * panel + o % panel;
  });
  block.pointers = {f.taps, f.depthwiseBias, f.pointwise, f.pointwiseBias, preluStep.inputs[1]->data()};
  block.halves.resize(size_t(c) * size_t(co));
  if (residualBlockReadsHalves(dwStep.isa) && exactHalves(f.pointwise, int64_t(c) * co, block.halves.data())) {
    block.pointers.pointwiseHalves = block.halves.data();
    block.pointers.pointwise = nullptr;
  } else {
    block.halves.clear();
  }

  Conv2dParams p{};
  convParams(*dwStep.op, p);
  ResidualBlockShape& s = block.shape;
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
