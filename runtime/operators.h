// Shape checks and preparation of each operator, and the helpers they share. The table that ties
// them to operator codes is in operator_table.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "model_format.h"
#include "model_reader.h"
#include "step.h"

namespace fl {

// --- attribute helpers ---
inline std::vector<int32_t> intsOr(const OperatorDesc& op, const char* key, std::vector<int32_t> fallback) {
  const AttributeDesc* a = op.attribute(key);
  return a ? a->ints : fallback;
}
// Reads a single-valued attribute; false if present with another count.
inline bool singleInt(const OperatorDesc& op, const char* key, int32_t fallback, int32_t& out) {
  const AttributeDesc* a = op.attribute(key);
  if (!a) return out = fallback, true;
  if (a->ints.size() != 1) return false;
  out = a->ints[0];
  return true;
}
inline bool singleFloat(const OperatorDesc& op, const char* key, float fallback, float& out) {
  const AttributeDesc* a = op.attribute(key);
  if (!a) return out = fallback, true;
  if (a->floats.size() != 1) return false;
  out = a->floats[0];
  return true;
}
// The [min, max] applied to a result; false when malformed.
inline bool clampRange(const OperatorDesc& op, float& lo, float& hi) {
  lo = -std::numeric_limits<float>::infinity();
  hi = std::numeric_limits<float>::infinity();
  const AttributeDesc* a = op.attribute("clamp");
  if (!a) return true;
  if (a->floats.size() != 2 || std::isnan(a->floats[0]) || std::isnan(a->floats[1]) || a->floats[0] > a->floats[1])
    return false;
  lo = a->floats[0];
  hi = a->floats[1];
  return true;
}
inline bool sameShape(const TensorDesc& a, const TensorDesc& b) { return a.storedDims == b.storedDims; }

// A convolution's strides, dilations, pads (top, left, bottom, right) and groups; false when malformed.
struct Conv2dParams {
  int32_t sh, sw, dh, dw, top, left, bottom, right, groups;
};

inline bool convParams(const OperatorDesc& op, Conv2dParams& p) {
  std::vector<int32_t> strides = intsOr(op, "strides", {1, 1});
  std::vector<int32_t> dilations = intsOr(op, "dilations", {1, 1});
  std::vector<int32_t> pads = intsOr(op, "pads", {0, 0, 0, 0});
  if (strides.size() != 2 || dilations.size() != 2 || pads.size() != 4) return false;
  if (!singleInt(op, "groups", 1, p.groups)) return false;
  p = {strides[0], strides[1], dilations[0], dilations[1], pads[0], pads[1], pads[2], pads[3], p.groups};
  for (int32_t v : {p.sh, p.sw, p.dh, p.dw, p.groups})
    if (v < 1 || v > 65536) return false;
  for (int32_t v : {p.top, p.left, p.bottom, p.right})
    if (v < 0 || v > 65536) return false;
  return true;
}

// Output extent of a window of `kernel` taps `dilation` apart over a padded input; < 1 if none fits.
int64_t windowOutput(int64_t in, int64_t padBefore, int64_t padAfter, int64_t kernel, int64_t stride,
                     int64_t dilation);

// A max-pool's window, strides and pads (top, left, bottom, right); false when malformed.
struct PoolParams {
  int32_t kh, kw, sh, sw, top, left, bottom, right;
};
bool poolParams(const OperatorDesc& op, PoolParams& p);

// What a kernel offered a step made of it: nothing (it does not take that step: the shapes, the
// weights or the level decide; the step is left untouched), the step ready to run, or a failure
// (XNNPACK refused it). The kernels a session may offer each operator, in order, are its table's
// (step_kernels.h).
enum class Prepared : uint8_t { DECLINED, READY, FAILED };
// A way to run a convolution, applying the clamp [lo, hi].
using ConvolutionKernel = Prepared (*)(Step& step, const Conv2dParams& p, float lo, float hi);
// A way to run an ADD, a MUL or a CLAMP, applying the clamp [lo, hi].
using ClampedKernel = Prepared (*)(Step& step, float lo, float hi);
using PreluKernel = Prepared (*)(Step& step);
using MaxPoolKernel = Prepared (*)(Step& step, const PoolParams& p);
// A way to run a PAD, given the zeros before and after each axis.
using PadKernel = Prepared (*)(Step& step, const std::vector<int32_t>& pads);

// --- the operators with more than one way to run: their checks (operator_checks.cpp), their
// preparation through the session's table, the general convolution, the dense convolution and our
// own run functions of the other operators (own_operators.cpp) ---
ReadStatus checkConv2d(const ModelDescription&, const OperatorDesc&);
bool prepareConv2d(Step&);
ReadStatus checkAdd(const ModelDescription&, const OperatorDesc&);
bool prepareAdd(Step&);
ReadStatus checkMul(const ModelDescription&, const OperatorDesc&);
bool prepareMul(Step&);
ReadStatus checkClamp(const ModelDescription&, const OperatorDesc&);
bool prepareClamp(Step&);
ReadStatus checkPrelu(const ModelDescription&, const OperatorDesc&);
bool preparePrelu(Step&);
ReadStatus checkMaxPool2d(const ModelDescription&, const OperatorDesc&);
bool prepareMaxPool2d(Step&);
ReadStatus checkPad(const ModelDescription&, const OperatorDesc&);
bool preparePad(Step&);
// Takes any convolution.
Prepared prepareGeneralConv(Step&, const Conv2dParams& p, float lo, float hi);
// Layers without groups, on one image (kernels/kernel_selection.cpp says at which levels).
Prepared prepareDenseConv(Step&, const Conv2dParams& p, float lo, float hi);
Prepared prepareOwnAdd(Step&, float lo, float hi);
Prepared prepareOwnMul(Step&, float lo, float hi);
Prepared prepareOwnClamp(Step&, float lo, float hi);
Prepared prepareOwnPrelu(Step&);
// A 1x1 window only (a strided pick, which XNNPACK does not offer).
Prepared preparePick(Step&, const PoolParams& p);
Prepared prepareOwnMaxPool2d(Step&, const PoolParams& p);
// Up to the rank XNNPACK takes, so that both paths accept the same models.
Prepared prepareOwnPad(Step&, const std::vector<int32_t>& pads);
#if FL_WITH_XNNPACK
// --- the XNNPACK path (xnnpack_operators.cpp): each takes every step of its operator ---
Prepared prepareXnnConv2d(Step&, const Conv2dParams& p, float lo, float hi);
// Deletes the XNNPACK operator a step keeps.
void deleteXnnOperator(void* op);
Prepared prepareXnnAdd(Step&, float lo, float hi);
Prepared prepareXnnMul(Step&, float lo, float hi);
Prepared prepareXnnClamp(Step&, float lo, float hi);
Prepared prepareXnnPrelu(Step&);
Prepared prepareXnnMaxPool2d(Step&, const PoolParams& p);
Prepared prepareXnnPad(Step&, const std::vector<int32_t>& pads);
#endif

// --- steps run by hand-written kernels (hand_kernel_steps.cpp) ---
// The hand kernels that go ahead of every other way to run a convolution, in the order they are
// asked (the session's table puts them first).
const std::vector<ConvolutionKernel>& handConvolutionKernels();
// A layer into a handful of outputs per pixel, whatever its window; where XNNPACK's kernels stand
// among it and the dense convolution is the table's choice.
Prepared prepareNarrowConv(Step&, const Conv2dParams& p, float lo, float hi);
// True when the image kernel takes the convolution among the hand kernels (x: input, w: weights,
// stored shapes).
bool runsAsImageConv(KernelIsa isa, const OperatorDesc& op, const std::vector<int32_t>& x, const std::vector<int32_t>& w);
// The head of a fused step takes over the steps it absorbs: their inputs, weights and outputs.
// A 3x3 depthwise convolution and the 1x1 convolution it feeds, run by the fused kernel.
void prepareDepthwisePointwiseStep(Step& depthwise, const Step& pointwise);
// Two such pairs, the second (`secondDepthwise`, `secondPointwise`) reading only the first's output,
// run by the chain kernel.
void prepareDepthwiseChainStep(Step& depthwise, const Step& pointwise, const Step& secondDepthwise,
                               const Step& secondPointwise);
// An ADD and the PReLU after it; `pad` and `pool` (or null) are the absorbed PAD and max-pool of
// input `shortcut` of the ADD.
void prepareAddPreluStep(Step& add, const Step& prelu, const Step* pad, const Step* pool, int32_t shortcut);
// A whole residual block: depthwise (the head), 1x1, the ADD of the shortcut (the block's input, or
// its max-pool when `pooled`, channel-padded as the ADD's shape says) and the PReLU.
void prepareResidualBlockStep(Step& depthwise, const Step& pointwise, const Step& add, const Step& prelu, bool pooled);
// A first layer run by the image kernel with the PReLU after it; false if the image kernel does
// not take the convolution.
bool prepareImagePreluStep(Step& conv, const Step& prelu);

// --- data movement and softmax in plain C++ (array_operators.cpp) ---
ReadStatus checkConcat(const ModelDescription&, const OperatorDesc&);
bool prepareConcat(Step&);
ReadStatus checkSoftmax(const ModelDescription&, const OperatorDesc&);
bool prepareSoftmax(Step&);
ReadStatus checkReshape(const ModelDescription&, const OperatorDesc&);
bool alwaysAliases(const ModelDescription&, const OperatorDesc&);
bool prepareAlias(Step&);
ReadStatus checkTranspose(const ModelDescription&, const OperatorDesc&);
bool prepareTranspose(Step&);
ReadStatus checkSlice(const ModelDescription&, const OperatorDesc&);
bool sliceIsIdentity(const ModelDescription&, const OperatorDesc&);
bool prepareSlice(Step&);

// --- the face-mesh network's own operators (landmark_operators.cpp; their arithmetic in
// landmark_transforms.cpp) ---
ReadStatus checkLandmarksToTransformMatrix(const ModelDescription&, const OperatorDesc&);
bool prepareLandmarksToTransformMatrix(Step&);
ReadStatus checkTransformTensorBilinear(const ModelDescription&, const OperatorDesc&);
bool prepareTransformTensorBilinear(Step&);
ReadStatus checkTransformLandmarks(const ModelDescription&, const OperatorDesc&);
bool prepareTransformLandmarks(Step&);

}  // namespace fl
