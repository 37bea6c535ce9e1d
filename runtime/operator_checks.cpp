// The shape and attribute checks of the operators whose steps run on XNNPACK or on our own
// kernels: whichever runs a step, the model it belongs to was checked alike.
#include "operators.h"

namespace fl {

// Number of window positions along one axis, or 0 when the window does not fit. For in = 192,
// padding 0 and 1, kernel 3, stride 2, dilation 1: span 3, padded 193, (193 - 3) / 2 + 1 = 96.
int64_t windowOutput(int64_t in, int64_t padBefore, int64_t padAfter, int64_t kernel, int64_t stride,
                     int64_t dilation) {
  // Dilation spreads the taps: 3 taps at dilation 2 cover 5 positions.
  int64_t span = dilation * (kernel - 1) + 1;
  int64_t padded = in + padBefore + padAfter;
  // Needed because integer division truncates toward zero: padded 2, span 3, stride 2 would give
  // -1 / 2 + 1 = 1, a position that does not exist.
  if (padded < span) return 0;
  return (padded - span) / stride + 1;
}

// Kernel and strides are mandatory, as their empty defaults fail the size test; absent pads mean
// none. Each pad must be smaller than the kernel on its axis, so a kernel of 2 allows a pad of 1
// but not 2.
bool poolParams(const OperatorDesc& op, PoolParams& p) {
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

// Weights are laid out as output channels, height, width, input channels per group. The expected
// output shape is computed from input, weights and attributes, and the declared one must match it
// exactly.
ReadStatus checkConv2d(const ModelDescription& model, const OperatorDesc& op) {
  Conv2dParams p{};
  float lo, hi;
  if (!convParams(op, p) || !clampRange(op, lo, hi)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& w = model.input(op, 1);
  const TensorDesc& y = model.output(op, 0);
  if (x.storedDims.size() != 4 || w.storedDims.size() != 4 || y.storedDims.size() != 4) return ReadStatus::BAD_SHAPE;
  // The weights must be constants: transforms such as winogradWeights read their values once, at
  // load.
  if (w.kind != TensorKind::CONSTANT) return ReadStatus::BAD_SHAPE;
  const int64_t cin = x.storedDims[3], cout = w.storedDims[0], kh = w.storedDims[1], kw = w.storedDims[2];
  // A depthwise case: 32 input channels in 32 groups need a last weight dimension of 1, since 1 *
  // 32 = 32.
  if (cin % p.groups != 0 || cout % p.groups != 0 || int64_t(w.storedDims[3]) * p.groups != cin)
    return ReadStatus::BAD_SHAPE;
  // The bias is optional. Only its element count is compared, one value per output channel, so its
  // rank does not matter.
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

// The clamp limits are read only to see that they are valid. There is no broadcasting: both inputs
// and the output share one shape.
ReadStatus checkAdd(const ModelDescription& model, const OperatorDesc& op) {
  float lo, hi;
  if (!clampRange(op, lo, hi)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  if (!sameShape(model.input(op, 0), model.input(op, 1)) || !sameShape(model.input(op, 0), model.output(op, 0)))
    return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

ReadStatus checkMul(const ModelDescription& model, const OperatorDesc& op) {
  float lo, hi;
  if (!clampRange(op, lo, hi)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  const TensorDesc& a = model.input(op, 0);
  const TensorDesc& b = model.input(op, 1);
  // Only the second operand may be a single element, of whatever rank; the output always follows
  // the first. A 1 x 8 x 8 x 16 input times one value passes, times 16 per-channel values does
  // not.
  if ((!sameShape(a, b) && b.elementCount != 1) || !sameShape(a, model.output(op, 0))) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

ReadStatus checkClamp(const ModelDescription& model, const OperatorDesc& op) {
  float lo, hi;
  if (!clampRange(op, lo, hi)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  if (!sameShape(model.input(op, 0), model.output(op, 0))) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

ReadStatus checkPrelu(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& alpha = model.input(op, 1);
  if (x.storedDims.size() != 4 || !sameShape(x, model.output(op, 0))) return ReadStatus::BAD_SHAPE;
  // One constant slope per channel, counted by elements, so the shape that holds them is free.
  if (alpha.kind != TensorKind::CONSTANT || alpha.elementCount != x.storedDims[3]) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

ReadStatus checkMaxPool2d(const ModelDescription& model, const OperatorDesc& op) {
  PoolParams p{};
  if (!poolParams(op, p)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& y = model.output(op, 0);
  if (x.storedDims.size() != 4) return ReadStatus::BAD_SHAPE;
  // Pooling has no dilation, hence the 1. Channels pass through unchanged, so the last output
  // dimension is the input's.
  int64_t ho = windowOutput(x.storedDims[1], p.top, p.bottom, p.kh, p.sh, 1);
  int64_t wo = windowOutput(x.storedDims[2], p.left, p.right, p.kw, p.sw, 1);
  if (ho < 1 || wo < 1) return ReadStatus::BAD_SHAPE;
  if (y.storedDims != std::vector<int32_t>{x.storedDims[0], int32_t(ho), int32_t(wo), x.storedDims[3]})
    return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

// Pads come in pairs per dimension, before then after: for rank 4, {0, 0, 0, 0, 0, 0, 0, 16} adds
// 16 channels at the end. Without the attribute every pad is 0 and the shapes must be equal.
// Negative pads are refused, so this operator cannot crop.
ReadStatus checkPad(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& y = model.output(op, 0);
  std::vector<int32_t> pads = intsOr(op, "pads", std::vector<int32_t>(2 * x.storedDims.size(), 0));
  if (pads.size() != 2 * x.storedDims.size()) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  for (int32_t v : pads)
    if (v < 0 || v > 65536) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  // The ranks must be compared before the loop, which indexes the output's dimensions by the
  // input's rank.
  if (y.storedDims.size() != x.storedDims.size()) return ReadStatus::BAD_SHAPE;
  for (size_t d = 0; d < x.storedDims.size(); ++d)
    if (int64_t(y.storedDims[d]) != int64_t(x.storedDims[d]) + pads[2 * d] + pads[2 * d + 1])
      return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

}  // namespace fl
