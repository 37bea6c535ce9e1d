// The kernels of each level, one table per level filled once: a step takes its kernel from the
// table of its session's level when it is prepared, so running it asks no question about the level.
// Adding a kernel family is adding its entry here and in kernel_table.cpp.
#pragma once

#include <cstdint>

#include "add_prelu.h"
#include "dense_conv.h"
#include "dense_half.h"
#include "depthwise_direct.h"
#include "depthwise_pointwise.h"
#include "dilated_conv.h"
#include "general_conv.h"
#include "image_conv.h"
#include "kernel_isa.h"
#include "narrow_conv.h"
#include "residual_block.h"
#include "winograd_conv.h"

namespace fl {

// A family a level does not have is null (the portable level lacks the half-precision one).
struct LevelKernels {
  bool (*depthwisePointwise)(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*);
  bool (*imageConv)(const float*, const ImageConvWeights&, const ImageConvShape&, float*);
  void (*addPrelu)(const float*, const float*, const float*, const AddPreluShape&, float*);
  void (*directDepthwise)(const float*, int32_t, int32_t, int32_t, const float*, const float*, float, float, float*);
  void (*directDepthwiseStride2)(const float*, const DepthwiseStride2Shape&, const float*, const float*, float*);
  bool (*residualBlock)(const float*, const ResidualBlockWeights&, const ResidualBlockShape&, float*);
  int32_t (*residualBlockPanel)(int32_t);
  bool (*winogradConv)(const float*, const float*, const WinogradShape&, float*);
  void (*denseHalf)(const float*, const uint16_t*, const float*, const DenseHalfShape&, float*);
  int32_t (*denseHalfPanel)();
  void (*bilinearSample)(const float*, int32_t, int32_t, int32_t, const float*, int32_t, int32_t, float*);
  int32_t (*narrowConvPanel)(int32_t);
  bool (*narrowConv)(const float*, const float*, const NarrowConvShape&, float*);
  void (*generalConv)(const float*, const float*, const GeneralConvShape&, float*);
  int32_t (*denseConvPanel)(int32_t);
  void (*denseConv)(const float*, const float*, const DenseConvShape&, float*);
  bool (*dilatedConv)(const float*, const float*, const DilatedConvShape&, float*);
  bool (*depthwisePointwiseChain)(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&,
                                  const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*, float*);
};

// The table of `isa` where this processor runs that level, else the portable one.
const LevelKernels& levelKernels(KernelIsa isa);

// Whether a session at level `isa` (which the processor runs), using XNNPACK or not, takes hand
// kernels for the steps they do: every vector level does, the portable level only without XNNPACK
// (kernel_selection.cpp).
bool sessionTakesHandKernels(KernelIsa isa, bool xnnpack);

}  // namespace fl
