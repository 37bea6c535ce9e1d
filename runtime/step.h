// One operator of a session, ready to run: its tensors, its XNNPACK operator (if any) and the
// parameters computed at load so that running it allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "add_prelu.h"
#include "dense_conv.h"
#include "dense_half.h"
#include "general_conv.h"
#include "depthwise_direct.h"
#include "depthwise_pointwise.h"
#include "image_conv.h"
#include "kernel_isa.h"
#include "landmark_transforms.h"
#include "residual_block.h"
#include "winograd_conv.h"
#include "model_format.h"
#include "narrow_conv.h"
#include "tensor.h"

// XNNPACK's operator and pthreadpool's pool, as their headers name them (a build without XNNPACK
// has neither).
struct xnn_operator;
struct pthreadpool;

namespace fl {

struct Step;
using RunFunction = bool (*)(Step& step);

struct Step {
  const OperatorDesc* op = nullptr;
  std::vector<Tensor*> inputs;  // null for an absent optional input
  std::vector<Tensor*> outputs;
  pthreadpool* threadpool = nullptr;
  KernelIsa isa = KernelIsa::NONE;  // the session's level, fixed when it was created
  bool xnnpack = false;  // the session runs on XNNPACK what no hand kernel takes
  xnn_operator* xnn = nullptr;  // owned; deleted with the session
  RunFunction run = nullptr;
  const char* handKernel = nullptr;  // the hand-written kernel that runs it, if any
  std::vector<int64_t> params;   // operator-specific, filled at load
  TransformMatrixOptions matrixOptions;
  // A step that also does the steps after it (which then do nothing): a depthwise convolution and
  // the 1x1 convolution it feeds, or an ADD (with the PAD of its shortcut) and the PReLU after it.
  bool fused = false;
  const char* fusedName = nullptr;
  std::vector<float> fusedWeights;  // weights rearranged for the fused or the image kernel
  DepthwisePointwiseWeights fusedPointers{};
  DepthwisePointwiseShape fusedShape{};
  // The clamp of a depthwise convolution run by the direct depthwise kernel.
  struct {
    float lo, hi;
  } directClamp{};
  DepthwiseStride2Shape stride2Shape{};  // a stride-2 depthwise convolution run by the direct kernel
  // A first-layer convolution run by the image kernel (weights rearranged into fusedWeights).
  ImageConvWeights imagePointers{};
  ImageConvShape imageShape{};
  AddPreluShape addPreluShape{};
  // A residual block run whole (weights rearranged into fusedWeights).
  ResidualBlockWeights blockPointers{};
  ResidualBlockShape blockShape{};
  // A dense 3x3 convolution run by the Winograd kernel (weights transformed into fusedWeights).
  WinogradShape winogradShape{};
  // A dense layer run with half-precision weights (its padded bias in fusedWeights).
  std::vector<uint16_t> halfWeights;
  DenseHalfShape denseShape{};
  // A convolution into few outputs run by the narrow kernel (weights rearranged into fusedWeights).
  NarrowConvShape narrowShape{};
  // A convolution run by the general convolution (weights rearranged into fusedWeights).
  GeneralConvShape generalShape{};
  // A convolution without groups run by the dense kernel (weights rearranged into fusedWeights).
  DenseConvShape denseConvShape{};
};

}  // namespace fl
