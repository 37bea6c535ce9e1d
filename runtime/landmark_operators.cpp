// The executor's side of the face-mesh network's own operators: shape and index checks at load,
// the steps' preparation, and calls into their arithmetic (landmark_transforms.cpp).
#include "bilinear_sample.h"
#include "kernel_table.h"
#include "landmark_transforms.h"
#include "operators.h"
#include "step_kernels.h"

namespace fl {
namespace {

// The leading 1 is required as well: a bare 4 x 4 tensor is refused. The arithmetic gets only a
// pointer, and landmarksToTransformMatrix writes 16 floats through it, so this test is what
// guarantees the room.
bool isMatrix(const TensorDesc& t) { return t.storedDims == std::vector<int32_t>{1, 4, 4}; }

// Parses for both the check and the preparation, so the two cannot disagree. A missing subset_idxs
// leaves the list empty and missing output sizes become 0; the check refuses both, which makes
// these attributes mandatory in effect, while the indices, the angle and the scales have usable
// defaults.
bool matrixOptions(const OperatorDesc& op, TransformMatrixOptions& o) {
  const AttributeDesc* subset = op.attribute("subset_idxs");
  if (subset) o.subsetIdxs = subset->ints;
  return singleInt(op, "left_rotation_idx", 0, o.leftRotationIdx) &&
         singleInt(op, "right_rotation_idx", 0, o.rightRotationIdx) &&
         singleFloat(op, "target_rotation_radians", 0.0f, o.targetRotationRadians) &&
         singleInt(op, "output_width", 0, o.outputWidth) && singleInt(op, "output_height", 0, o.outputHeight) &&
         singleFloat(op, "scale_x", 1.0f, o.scaleX) && singleFloat(op, "scale_y", 1.0f, o.scaleY);
}

// Dimension 1 is the landmark count. The options come from the step's state, so no attribute is
// parsed during a run.
bool runLandmarksToTransformMatrix(Step& step) {
  landmarksToTransformMatrix(step.inputs[0]->data(), step.inputs[0]->storedShape()[1],
                             step.state<TransformMatrixOptions>(), step.outputs[0]->data());
  return true;
}

bool runTransformTensorBilinear(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  transformTensorBilinear(step.inputs[0]->data(), xs[1], xs[2], xs[3], step.inputs[1]->data(), ys[1], ys[2],
                          step.outputs[0]->data());
  return true;
}

// The level's bilinear sampling kernel.
struct BilinearSampleStep {
  // Takes its type from the kernel table's own member, so the two signatures cannot drift apart.
  decltype(LevelKernels::bilinearSample) kernel;
};

// Same operands in the same order as runTransformTensorBilinear, but the function comes from the
// step's state. It may only be installed together with a kept BilinearSampleStep.
bool runBilinearSampleStep(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  step.state<BilinearSampleStep>().kernel(step.inputs[0]->data(), xs[1], xs[2], xs[3], step.inputs[1]->data(), ys[1],
                                          ys[2], step.outputs[0]->data());
  return true;
}

bool runTransformLandmarks(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  transformLandmarks(step.inputs[0]->data(), xs[1], xs[2], step.inputs[1]->data(), step.outputs[0]->data());
  return true;
}

}  // namespace

ReadStatus checkLandmarksToTransformMatrix(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  if (x.storedDims.size() != 3 || x.storedDims[0] != 1 || x.storedDims[2] != 3 || !isMatrix(model.output(op, 0)))
    return ReadStatus::BAD_SHAPE;
  TransformMatrixOptions o;
  if (!matrixOptions(op, o)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  const int32_t n = x.storedDims[1];
  // With n = 468, index 467 passes and 468 does not. The arithmetic reads at 3 * index with no
  // test of its own, so both eye indices and every subset entry have to pass here.
  auto inRange = [n](int32_t i) { return i >= 0 && i < n; };
  // Output sizes below 1 are refused because the matrix scales are divided by them.
  if (!inRange(o.leftRotationIdx) || !inRange(o.rightRotationIdx) || o.subsetIdxs.empty() || o.outputWidth < 1 ||
      o.outputHeight < 1)
    return ReadStatus::BAD_ATTRIBUTE_VALUE;
  for (int32_t i : o.subsetIdxs)
    if (!inRange(i)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  return ReadStatus::OK;
}

bool prepareLandmarksToTransformMatrix(Step& step) {
  // Parses straight into the options the step keeps. The result is not tested because
  // checkLandmarksToTransformMatrix refuses a model whose attributes fail this same parse.
  matrixOptions(*step.op, step.keep(TransformMatrixOptions{}));
  step.run = runLandmarksToTransformMatrix;
  return true;
}

ReadStatus checkTransformTensorBilinear(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& y = model.output(op, 0);
  // Input and output must agree in channels, since the sampler steps through both with a single
  // channel count.
  if (x.storedDims.size() != 4 || x.storedDims[0] != 1 || !isMatrix(model.input(op, 1)) ||
      y.storedDims.size() != 4 || y.storedDims[0] != 1 || y.storedDims[3] != x.storedDims[3])
    return ReadStatus::BAD_SHAPE;
  // The output tensor decides the size; the attributes, when given, must agree with it.
  int32_t height = 0, width = 0;
  // The output's own sizes serve as defaults, so an absent attribute passes the comparison below.
  // For an output 192 high, no attribute gives 192 and is accepted, while an explicit 256 ends in
  // BAD_SHAPE.
  if (!singleInt(op, "output_height", y.storedDims[1], height) || !singleInt(op, "output_width", y.storedDims[2], width))
    return ReadStatus::BAD_ATTRIBUTE_VALUE;
  if (height != y.storedDims[1] || width != y.storedDims[2]) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareTransformTensorBilinear(Step& step) {
  step.run = runTransformTensorBilinear;
  // The plain function set above stays in place unless hand kernels are enabled and the level
  // supports this channel count. State and run function are replaced together, as the kernel's
  // runner reads that state.
  if (step.kernels->handKernels && bilinearSampleSupported(step.isa, step.inputs[0]->storedShape()[3])) {
    step.keep(BilinearSampleStep{levelKernels(step.isa).bilinearSample});
    step.run = runBilinearSampleStep;
    step.handKernel = "bilinear sample";
  }
  return true;
}

ReadStatus checkTransformLandmarks(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  // Two or three values per landmark. The output needs the same shape because the arithmetic
  // writes count x dims floats, passing z through when there is one.
  if (x.storedDims.size() != 3 || x.storedDims[0] != 1 || (x.storedDims[2] != 2 && x.storedDims[2] != 3) ||
      !isMatrix(model.input(op, 1)) || !sameShape(x, model.output(op, 0)))
    return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareTransformLandmarks(Step& step) {
  step.run = runTransformLandmarks;
  return true;
}

}  // namespace fl
