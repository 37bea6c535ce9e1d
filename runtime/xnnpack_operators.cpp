// The XNNPACK path: the entries of a session's table that use XNNPACK, each taking every step of
// its operator that reaches it (step_kernels.cpp places them). Weights are packed when the operator
// is created; the tensors are bound to their final storage by then, so setup happens once here
// and run only runs. The step keeps its operator from creation on (one whose setup fails is
// deleted with the session all the same).
#include <algorithm>

#include <xnnpack.h>

#include "memory_plan.h"
#include "operators.h"
#include "session.h"

namespace fl {
namespace {

// The tensors are handed to XNNPACK in place rather than copied into padded buffers, so the slack
// must cover its overread. Lowering the constant too far stops the build here.
static_assert(kTensorSlackBytes >= XNN_EXTRA_BYTES, "XNNPACK reads past the end of its inputs");

// The cast holds only while `prepared` owns an XNNPACK operator, so `run` may be set to this
// function only after `keepOwned` has stored one. Any status but success becomes false.
bool runXnn(Step& step) {
  return xnn_run_operator(static_cast<xnn_operator*>(step.prepared.get()), step.threadpool) == xnn_status_success;
}

// A failure gives FAILED, not DECLINED, so `prepareWithFirst` stops there and does not fall back
// to the later entries of the list. `run` is set last, so a step that failed is never given a
// kernel here.
Prepared finish(Step& step, xnn_status created, xnn_status setUp) {
  if (created != xnn_status_success || setUp != xnn_status_success) return Prepared::FAILED;
  step.run = runXnn;
  return Prepared::READY;
}

std::vector<size_t> sizes(const std::vector<int32_t>& dims) { return std::vector<size_t>(dims.begin(), dims.end()); }

}  // namespace

// The static makes XNNPACK's initialization run once, even when threads call together. Its result
// is kept, so a failure is not retried.
bool initializeXnnpack() {
  static const bool initialized = xnn_initialize(nullptr) == xnn_status_success;
  return initialized;
}

// Takes `void*` so that it fits the deleter that `keepOwned` stores in the step.
void deleteXnnOperator(void* op) {
  if (op != nullptr) xnn_delete_operator(static_cast<xnn_operator*>(op));
}

// Shapes are read in stored order: the input as NHWC, the filter with output channels first, then
// height and width. Channel counts are given per group: 32 in, 32 out and 32 groups make 1 in and
// 1 out for each, a depthwise convolution.
Prepared prepareXnnConv2d(Step& step, const Conv2dParams& p, float lo, float hi) {
  const Tensor& x = *step.inputs[0];
  const Tensor& w = *step.inputs[1];
  // The bias may be missing from the list or be a null entry; both end as a null bias pointer.
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  const auto& xs = x.storedShape();
  const auto& ws = w.storedShape();
  const size_t cin = size_t(xs[3]), cout = size_t(ws[0]);
  xnn_operator* op = nullptr;
  xnn_status created = xnn_create_convolution2d_nhwc_f32(
      uint32_t(p.top), uint32_t(p.right), uint32_t(p.bottom), uint32_t(p.left), uint32_t(ws[1]), uint32_t(ws[2]),
      uint32_t(p.sh), uint32_t(p.sw), uint32_t(p.dh), uint32_t(p.dw), uint32_t(p.groups), cin / p.groups,
      cout / p.groups, cin, cout, w.data(), b ? b->data() : nullptr, lo, hi, 0, &op);
  if (created != xnn_status_success) return Prepared::FAILED;
  step.keepOwned(op, deleteXnnOperator);
  // Setup fixes the batch, height, width and data pointers in the operator, so a later
  // `Tensor::bind` would not reach it.
  const xnn_status setUp = xnn_setup_convolution2d_nhwc_f32(op, size_t(xs[0]), size_t(xs[1]), size_t(xs[2]),
                                                            x.data(), step.outputs[0]->data(), step.threadpool);
  return finish(step, created, setUp);
}

// Both operands are described by the first input's shape, so nothing is broadcast and the second
// must have that same shape.
Prepared prepareXnnAdd(Step& step, float lo, float hi) {
  xnn_operator* op = nullptr;
  xnn_status created = xnn_create_add_nd_f32(lo, hi, 0, &op);
  if (created != xnn_status_success) return Prepared::FAILED;
  step.keepOwned(op, deleteXnnOperator);
  std::vector<size_t> shape = sizes(step.inputs[0]->storedShape());
  return finish(step, created,
                xnn_setup_add_nd_f32(op, shape.size(), shape.data(), shape.size(), shape.data(),
                                     step.inputs[0]->data(), step.inputs[1]->data(), step.outputs[0]->data(),
                                     step.threadpool));
}

Prepared prepareXnnMul(Step& step, float lo, float hi) {
  xnn_operator* op = nullptr;
  xnn_status created = xnn_create_multiply_nd_f32(lo, hi, 0, &op);
  if (created != xnn_status_success) return Prepared::FAILED;
  step.keepOwned(op, deleteXnnOperator);
  std::vector<size_t> a = sizes(step.inputs[0]->storedShape());
  // A second operand of one element is passed as shape {1} and multiplies every value: [1,8,8,16]
  // times [1,1,1,1] scales all 1024 values by one factor. Otherwise it is taken to have the first
  // input's shape.
  std::vector<size_t> b = step.inputs[1]->elementCount() == 1 && step.inputs[1]->storedShape() != step.inputs[0]->storedShape()
                              ? std::vector<size_t>{1}
                              : a;
  return finish(step, created,
                xnn_setup_multiply_nd_f32(op, a.size(), a.data(), b.size(), b.data(), step.inputs[0]->data(),
                                          step.inputs[1]->data(), step.outputs[0]->data(), step.threadpool));
}

Prepared prepareXnnClamp(Step& step, float lo, float hi) {
  // XNNPACK wants a non-empty range; an unbounded clamp is still a copy.
  lo = std::max(lo, -std::numeric_limits<float>::max());
  hi = std::min(hi, std::numeric_limits<float>::max());
  // A clamp to one value, say 6 to 6, gets the next float above as its upper end, about 6.0000005,
  // so results may lie one float step above the bound.
  if (lo == hi) hi = std::nextafter(hi, std::numeric_limits<float>::infinity());
  const size_t count = size_t(step.inputs[0]->elementCount());
  xnn_operator* op = nullptr;
  // The whole tensor goes in as a single batch item of `count` channels, since a clamp does not
  // depend on the shape.
  xnn_status created = xnn_create_clamp_nc_f32(count, count, count, lo, hi, 0, &op);
  if (created != xnn_status_success) return Prepared::FAILED;
  step.keepOwned(op, deleteXnnOperator);
  return finish(step, created,
                xnn_setup_clamp_nc_f32(op, 1, step.inputs[0]->data(), step.outputs[0]->data(),
                                       step.threadpool));
}

Prepared prepareXnnPrelu(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  const size_t channels = size_t(xs[3]);
  xnn_operator* op = nullptr;
  // The slopes are read as one per channel, so the second input must hold at least `channels`
  // values.
  xnn_status created = xnn_create_prelu_nc_f32(channels, channels, channels, step.inputs[1]->data(), 0, &op);
  if (created != xnn_status_success) return Prepared::FAILED;
  step.keepOwned(op, deleteXnnOperator);
  // All dimensions but the channels are folded into the batch: [1,16,16,8] has 2048 values, which
  // makes 256 items of 8 channels.
  return finish(step, created,
                xnn_setup_prelu_nc_f32(op, size_t(step.inputs[0]->elementCount()) / channels,
                                       step.inputs[0]->data(), step.outputs[0]->data(), step.threadpool));
}

Prepared prepareXnnMaxPool2d(Step& step, const PoolParams& p) {
  const auto& xs = step.inputs[0]->storedShape();
  const size_t c = size_t(xs[3]);
  // Infinite bounds leave the pooled values unclamped.
  const float inf = std::numeric_limits<float>::infinity();
  xnn_operator* op = nullptr;
  xnn_status created = xnn_create_max_pooling2d_nhwc_f32(uint32_t(p.top), uint32_t(p.right), uint32_t(p.bottom),
                                                         uint32_t(p.left), uint32_t(p.kh), uint32_t(p.kw),
                                                         uint32_t(p.sh), uint32_t(p.sw), 1, 1, c, c, c, -inf, inf,
                                                         0, &op);
  if (created != xnn_status_success) return Prepared::FAILED;
  step.keepOwned(op, deleteXnnOperator);
  return finish(step, created,
                xnn_setup_max_pooling2d_nhwc_f32(op, size_t(xs[0]), size_t(xs[1]), size_t(xs[2]),
                                                 step.inputs[0]->data(), step.outputs[0]->data(), step.threadpool));
}

// `pads` holds a before and after pair for each stored dimension, in order, so it needs twice as
// many entries as the shape. With {0,0,1,1,1,1,0,0}, an input of [1,4,4,8] fills an output of
// [1,6,6,8].
Prepared prepareXnnPad(Step& step, const std::vector<int32_t>& pads) {
  static const float zero = 0.0f;
  std::vector<size_t> shape = sizes(step.inputs[0]->storedShape());
  std::vector<size_t> before(shape.size()), after(shape.size());
  for (size_t d = 0; d < shape.size(); ++d) {
    before[d] = size_t(pads[2 * d]);
    after[d] = size_t(pads[2 * d + 1]);
  }
  xnn_operator* op = nullptr;
  // The x32 operator moves raw 32-bit values, so the fill is passed by address as the bits of a
  // float.
  xnn_status created = xnn_create_constant_pad_nd_x32(&zero, 0, &op);
  if (created != xnn_status_success) return Prepared::FAILED;
  step.keepOwned(op, deleteXnnOperator);
  return finish(step, created,
                xnn_setup_constant_pad_nd_x32(op, shape.size(), shape.data(), before.data(), after.data(),
                                              step.inputs[0]->data(), step.outputs[0]->data(), step.threadpool));
}

}  // namespace fl
