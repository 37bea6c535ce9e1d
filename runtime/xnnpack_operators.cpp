// Operators that XNNPACK runs. Weights are packed when the operator is created; the tensors are
// bound to their final storage by then, so setup happens once here and run only runs. A
// convolution that a hand kernel of the session's level takes (hand_kernel_steps.cpp) never
// reaches XNNPACK.
#include <algorithm>

#include "operators.h"

namespace fl {
namespace {

// The operator remembers the data pointers given at setup, so each run reads and writes the same
// tensors; rebinding a tensor afterwards would not reach it.
bool runXnn(Step& step) { return xnn_run_operator(step.xnn, step.threadpool) == xnn_status_success; }

// Common end of the prepare functions. The run function is set only when both stages succeeded. An
// operator that was created but could not be set up stays in step.xnn, and the session's
// destructor deletes it.
bool finish(Step& step, xnn_status created, xnn_status setUp) {
  if (created != xnn_status_success || setUp != xnn_status_success) return false;
  step.run = runXnn;
  return true;
}

// XNNPACK takes extents as size_t; a negative dimension would turn into a huge one, so the shape
// must hold none.
std::vector<size_t> sizes(const std::vector<int32_t>& dims) { return std::vector<size_t>(dims.begin(), dims.end()); }

// Output extent of a window of `kernel` taps `dilation` apart over a padded input; < 1 if none fits.
int64_t windowOutput(int64_t in, int64_t padBefore, int64_t padAfter, int64_t kernel, int64_t stride,
                     int64_t dilation) {
  // Distance from the first to the last tap, both included: 3 taps with dilation 2 span 5
  // elements.
  int64_t span = dilation * (kernel - 1) + 1;
  int64_t padded = in + padBefore + padAfter;
  // This test must precede the division, which rounds toward zero: 4 padded elements, a span of 5
  // and stride 2 would give -1 / 2 + 1 = 1, a window that does not fit.
  if (padded < span) return 0;
  // For 120 elements padded by 0 and 1, with 3 taps and stride 2, this is (121 - 3) / 2 + 1 = 60.
  return (padded - span) / stride + 1;
}

}  // namespace

// Accepts a convolution when its declared output is exactly what its input, weights and attributes
// produce. prepareConv2d relies on this and does not test the attributes again.
ReadStatus checkConv2d(const ModelDescription& model, const OperatorDesc& op) {
  Conv2dParams p{};
  float lo, hi;
  if (!convParams(op, p) || !clampRange(op, lo, hi)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& w = model.input(op, 1);
  const TensorDesc& y = model.output(op, 0);
  if (x.storedDims.size() != 4 || w.storedDims.size() != 4 || y.storedDims.size() != 4) return ReadStatus::BAD_SHAPE;
  // Weights are packed when the operator is created, before any run, so values computed by another
  // step would come too late. The bias below is held to the same rule.
  if (w.kind != TensorKind::CONSTANT) return ReadStatus::BAD_SHAPE;
  // Stored weights are ordered output channels, height, width, input channels per group.
  const int64_t cin = x.storedDims[3], cout = w.storedDims[0], kh = w.storedDims[1], kw = w.storedDims[2];
  // Both channel counts must split evenly into groups. A depthwise convolution of 16 channels has
  // 16 groups and a last weight dimension of 1, since 1 * 16 = 16.
  if (cin % p.groups != 0 || cout % p.groups != 0 || int64_t(w.storedDims[3]) * p.groups != cin)
    return ReadStatus::BAD_SHAPE;
  if (op.hasInput(2)) {
    const TensorDesc& b = model.input(op, 2);
    if (b.kind != TensorKind::CONSTANT || b.elementCount != cout) return ReadStatus::BAD_SHAPE;
  }
  int64_t ho = windowOutput(x.storedDims[1], p.top, p.bottom, kh, p.sh, p.dh);
  int64_t wo = windowOutput(x.storedDims[2], p.left, p.right, kw, p.sw, p.dw);
  if (ho < 1 || wo < 1) return ReadStatus::BAD_SHAPE;
  if (y.storedDims != std::vector<int32_t>{x.storedDims[0], int32_t(ho), int32_t(wo), int32_t(cout)})
    return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareConv2d(Step& step) {
  Conv2dParams p{};
  float lo, hi;
  // The results of these two calls are ignored because checkConv2d has rejected malformed
  // attributes; they serve here to fill p, lo and hi.
  convParams(*step.op, p);
  clampRange(*step.op, lo, hi);
  if (prepareHandConvolution(step, p, lo, hi)) return true;
  const Tensor& x = *step.inputs[0];
  const Tensor& w = *step.inputs[1];
  // The bias may be missing in two ways, as a shorter input list or as a null entry; both end as a
  // null pointer for XNNPACK.
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  const auto& xs = x.storedShape();
  const auto& ws = w.storedShape();
  const size_t cin = size_t(xs[3]), cout = size_t(ws[0]);
  // XNNPACK wants padding as top, right, bottom, left, unlike the attribute's top, left, bottom,
  // right. Channel counts are per group, while the two strides after them are whole pixels, cin
  // and cout, as the tensors are dense. The clamp is applied inside the convolution.
  xnn_status created = xnn_create_convolution2d_nhwc_f32(
      uint32_t(p.top), uint32_t(p.right), uint32_t(p.bottom), uint32_t(p.left), uint32_t(ws[1]), uint32_t(ws[2]),
      uint32_t(p.sh), uint32_t(p.sw), uint32_t(p.dh), uint32_t(p.dw), uint32_t(p.groups), cin / p.groups,
      cout / p.groups, cin, cout, w.data(), b ? b->data() : nullptr, lo, hi, 0, &step.xnn);
  // The setup call is an argument of finish and would run before finish could look at the status,
  // so a failed creation has to leave here.
  if (created != xnn_status_success) return false;
  return finish(step, created,
                xnn_setup_convolution2d_nhwc_f32(step.xnn, size_t(xs[0]), size_t(xs[1]), size_t(xs[2]), x.data(),
                                                 step.outputs[0]->data(), step.threadpool));
}

ReadStatus checkAdd(const ModelDescription& model, const OperatorDesc& op) {
  float lo, hi;
  if (!clampRange(op, lo, hi)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  // Neither operand is broadcast: inputs and output must share one shape.
  if (!sameShape(model.input(op, 0), model.input(op, 1)) || !sameShape(model.input(op, 0), model.output(op, 0)))
    return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareAdd(Step& step) {
  float lo, hi;
  clampRange(*step.op, lo, hi);
  xnn_status created = xnn_create_add_nd_f32(lo, hi, 0, &step.xnn);
  if (created != xnn_status_success) return false;
  // One shape serves for both operands, since checkAdd requires them to be equal.
  std::vector<size_t> shape = sizes(step.inputs[0]->storedShape());
  return finish(step, created,
                xnn_setup_add_nd_f32(step.xnn, shape.size(), shape.data(), shape.size(), shape.data(),
                                     step.inputs[0]->data(), step.inputs[1]->data(), step.outputs[0]->data(),
                                     step.threadpool));
}

ReadStatus checkMul(const ModelDescription& model, const OperatorDesc& op) {
  float lo, hi;
  if (!clampRange(op, lo, hi)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  const TensorDesc& a = model.input(op, 0);
  const TensorDesc& b = model.input(op, 1);
  // The second input may be a single element of any rank, applied to the whole first input. The
  // reverse is not accepted: the output must have the first input's shape.
  if ((!sameShape(a, b) && b.elementCount != 1) || !sameShape(a, model.output(op, 0))) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareMul(Step& step) {
  float lo, hi;
  clampRange(*step.op, lo, hi);
  xnn_status created = xnn_create_multiply_nd_f32(lo, hi, 0, &step.xnn);
  if (created != xnn_status_success) return false;
  std::vector<size_t> a = sizes(step.inputs[0]->storedShape());
  // A lone element is passed as the one-dimensional shape {1}, which broadcasts against any rank.
  // With a of 1x4x4x8 and b of 1x1x1x1, b becomes {1}; with equal shapes it takes a's.
  std::vector<size_t> b = step.inputs[1]->elementCount() == 1 && step.inputs[1]->storedShape() != step.inputs[0]->storedShape()
                              ? std::vector<size_t>{1}
                              : a;
  return finish(step, created,
                xnn_setup_multiply_nd_f32(step.xnn, a.size(), a.data(), b.size(), b.data(), step.inputs[0]->data(),
                                          step.inputs[1]->data(), step.outputs[0]->data(), step.threadpool));
}

ReadStatus checkClamp(const ModelDescription& model, const OperatorDesc& op) {
  float lo, hi;
  if (!clampRange(op, lo, hi)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  if (!sameShape(model.input(op, 0), model.output(op, 0))) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareClamp(Step& step) {
  float lo, hi;
  clampRange(*step.op, lo, hi);
  // XNNPACK wants a non-empty range; an unbounded clamp is still a copy.
  lo = std::max(lo, -std::numeric_limits<float>::max());
  hi = std::min(hi, std::numeric_limits<float>::max());
  // Equal bounds are moved apart by the smallest possible step, so a clamp to [1, 1] may let
  // through the next float above 1.
  if (lo == hi) hi = std::nextafter(hi, std::numeric_limits<float>::infinity());
  // Clamping treats each element alike, so the whole tensor is passed as one row of count channels
  // and its real shape does not matter.
  const size_t count = size_t(step.inputs[0]->elementCount());
  xnn_status created = xnn_create_clamp_nc_f32(count, count, count, lo, hi, 0, &step.xnn);
  if (created != xnn_status_success) return false;
  return finish(step, created,
                xnn_setup_clamp_nc_f32(step.xnn, 1, step.inputs[0]->data(), step.outputs[0]->data(),
                                       step.threadpool));
}

ReadStatus checkPrelu(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& alpha = model.input(op, 1);
  if (x.storedDims.size() != 4 || !sameShape(x, model.output(op, 0))) return ReadStatus::BAD_SHAPE;
  // One slope per channel of the last dimension. They must be constant because creation packs
  // them.
  if (alpha.kind != TensorKind::CONSTANT || alpha.elementCount != x.storedDims[3]) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool preparePrelu(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  const size_t channels = size_t(xs[3]);
  xnn_status created = xnn_create_prelu_nc_f32(channels, channels, channels, step.inputs[1]->data(), 0, &step.xnn);
  if (created != xnn_status_success) return false;
  // Height and width are folded into the batch: 1x60x80x16 holds 76800 elements, which makes 4800
  // rows of 16 channels.
  return finish(step, created,
                xnn_setup_prelu_nc_f32(step.xnn, size_t(step.inputs[0]->elementCount()) / channels,
                                       step.inputs[0]->data(), step.outputs[0]->data(), step.threadpool));
}

namespace {
// The field order matters, as poolParams fills it positionally: height before width, and pads as
// top, left, bottom, right.
struct PoolParams {
  int32_t kh, kw, sh, sw, top, left, bottom, right;
};
bool poolParams(const OperatorDesc& op, PoolParams& p) {
  // Kernel and strides have an empty fallback, so leaving either out fails the size test below;
  // pads may be omitted and are then zero.
  std::vector<int32_t> kernel = intsOr(op, "kernel", {});
  std::vector<int32_t> strides = intsOr(op, "strides", {});
  std::vector<int32_t> pads = intsOr(op, "pads", {0, 0, 0, 0});
  if (kernel.size() != 2 || strides.size() != 2 || pads.size() != 4) return false;
  p = {kernel[0], kernel[1], strides[0], strides[1], pads[0], pads[1], pads[2], pads[3]};
  for (int32_t v : {p.kh, p.kw, p.sh, p.sw})
    if (v < 1 || v > 65536) return false;
  // A window wholly inside the padding would have no value to take.
  if (p.top < 0 || p.left < 0 || p.bottom < 0 || p.right < 0 || p.top >= p.kh || p.bottom >= p.kh ||
      p.left >= p.kw || p.right >= p.kw)
    return false;
  return true;
}

// XNNPACK has no 1x1 pooling; a 1x1 window is a strided pick.
bool runPick(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  // prepareMaxPool2d stored the two strides in params. Padding needs no handling, because
  // poolParams demands pads smaller than the window and a 1x1 window leaves only zero.
  const int64_t sh = step.params[0], sw = step.params[1], c = xs[3];
  const float* x = step.inputs[0]->data();
  float* y = step.outputs[0]->data();
  for (int64_t n = 0; n < ys[0]; ++n)
    for (int64_t i = 0; i < ys[1]; ++i)
      for (int64_t j = 0; j < ys[2]; ++j) {
        // For a 1x4x6x3 input with strides of 2, output row 1 and column 2 read from ((0 + 2) * 6
        // + 4) * 3 = 48 and are written at (1 * 3 + 2) * 3 = 15.
        const float* from = x + ((n * xs[1] + i * sh) * xs[2] + j * sw) * c;
        std::copy(from, from + c, y + ((n * ys[1] + i) * ys[2] + j) * c);
      }
  return true;
}
}  // namespace

ReadStatus checkMaxPool2d(const ModelDescription& model, const OperatorDesc& op) {
  PoolParams p{};
  if (!poolParams(op, p)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& y = model.output(op, 0);
  if (x.storedDims.size() != 4) return ReadStatus::BAD_SHAPE;
  // Pooling has no dilation attribute, so both extents use 1, the same value prepareMaxPool2d
  // passes to XNNPACK.
  int64_t ho = windowOutput(x.storedDims[1], p.top, p.bottom, p.kh, p.sh, 1);
  int64_t wo = windowOutput(x.storedDims[2], p.left, p.right, p.kw, p.sw, 1);
  if (ho < 1 || wo < 1) return ReadStatus::BAD_SHAPE;
  if (y.storedDims != std::vector<int32_t>{x.storedDims[0], int32_t(ho), int32_t(wo), x.storedDims[3]})
    return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareMaxPool2d(Step& step) {
  PoolParams p{};
  poolParams(*step.op, p);
  // Only a window of 1 in both directions is picked; a 1x3 window still goes to XNNPACK.
  if (p.kh == 1 && p.kw == 1) {
    step.params = {p.sh, p.sw};
    step.run = runPick;
    return true;
  }
  const auto& xs = step.inputs[0]->storedShape();
  const size_t c = size_t(xs[3]);
  const float inf = std::numeric_limits<float>::infinity();
  // Padding is again reordered to top, right, bottom, left. The infinite bounds mean that the
  // maximum is not clamped.
  xnn_status created = xnn_create_max_pooling2d_nhwc_f32(uint32_t(p.top), uint32_t(p.right), uint32_t(p.bottom),
                                                         uint32_t(p.left), uint32_t(p.kh), uint32_t(p.kw),
                                                         uint32_t(p.sh), uint32_t(p.sw), 1, 1, c, c, c, -inf, inf,
                                                         0, &step.xnn);
  if (created != xnn_status_success) return false;
  return finish(step, created,
                xnn_setup_max_pooling2d_nhwc_f32(step.xnn, size_t(xs[0]), size_t(xs[1]), size_t(xs[2]),
                                                 step.inputs[0]->data(), step.outputs[0]->data(), step.threadpool));
}

ReadStatus checkPad(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& y = model.output(op, 0);
  // Pads come in pairs, before and after, for each stored dimension. On 1x60x80x16, the pads 0, 0,
  // 0, 0, 0, 0, 0, 16 add 16 channels at the end and give 1x60x80x32. Without the attribute they
  // are zero and the output has the input's shape.
  std::vector<int32_t> pads = intsOr(op, "pads", std::vector<int32_t>(2 * x.storedDims.size(), 0));
  if (pads.size() != 2 * x.storedDims.size()) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  for (int32_t v : pads)
    if (v < 0 || v > 65536) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  if (y.storedDims.size() != x.storedDims.size()) return ReadStatus::BAD_SHAPE;
  // The sum is taken in 64 bits so that a large extent plus its pads cannot overflow before the
  // comparison.
  for (size_t d = 0; d < x.storedDims.size(); ++d)
    if (int64_t(y.storedDims[d]) != int64_t(x.storedDims[d]) + pads[2 * d] + pads[2 * d + 1])
      return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool preparePad(Step& step) {
  static const float zero = 0.0f;
  std::vector<size_t> shape = sizes(step.inputs[0]->storedShape());
  std::vector<int32_t> pads = intsOr(*step.op, "pads", std::vector<int32_t>(2 * shape.size(), 0));
  std::vector<size_t> before(shape.size()), after(shape.size());
  // The attribute interleaves the pairs, while XNNPACK takes one array of leading and one of
  // trailing amounts.
  for (size_t d = 0; d < shape.size(); ++d) {
    before[d] = size_t(pads[2 * d]);
    after[d] = size_t(pads[2 * d + 1]);
  }
  // The x32 operator moves 32-bit words whatever their type, so it serves floats, with a float
  // zero as the fill.
  xnn_status created = xnn_create_constant_pad_nd_x32(&zero, 0, &step.xnn);
  if (created != xnn_status_success) return false;
  return finish(step, created,
                xnn_setup_constant_pad_nd_x32(step.xnn, shape.size(), shape.data(), before.data(), after.data(),
                                              step.inputs[0]->data(), step.outputs[0]->data(), step.threadpool));
}

}  // namespace fl
