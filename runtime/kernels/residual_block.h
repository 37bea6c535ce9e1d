// A whole residual block of the face-mesh network in one pass: a 3x3 depthwise convolution, the
// 1x1 convolution it feeds, the block's shortcut added and a PReLU. The shortcut is the block's
// input itself (stride 1, as many channels out as in) or, for a block that halves the map, the 2x2
// stride-2 max-pool of the input, zero-padded to the output's channels. The depthwise results of a
// few pixels at a time go to a small buffer that stays in the first-level cache, and the 1x1 sums
// take the shortcut and the PReLU as they are written out: no intermediate map is written, and
// the network's many blocks on 4 x 4 and 2 x 2 maps cost one call each instead of four or six.
#pragma once

#include <cstdint>

#include "kernel_isa.h"

namespace fl {

struct ResidualBlockShape {
  int32_t height, width, channels;           // input, NHWC
  int32_t outHeight, outWidth, outChannels;  // output, NHWC
  int32_t stride, padTop, padLeft;           // of the depthwise step (1 or 2; padding 0 or 1)
  // Shortcut: the input (stride 1, outChannels == channels), or its 2x2 stride-2 max-pool with
  // zeros in the channels from `channels` on (the input then has 2 * outHeight x 2 * outWidth
  // pixels or more).
  bool pooledShortcut;
  float depthwiseMin, depthwiseMax;  // clamp after the depthwise step
  float pointwiseMin, pointwiseMax;  // clamp after the 1x1 step
  float sumMin, sumMax;              // clamp after the shortcut is added, before the PReLU
};

// Weights rearranged at load: depthwise [9][channels]; 1x1 in panels of residualBlockPanel
// output channels, [outChannels / panel][channels][panel], so that each tile of the 1x1 sums
// reads its weights as one stream; PReLU slopes [outChannels]. The 1x1 weights are the blocks'
// bulk and on small maps are read from memory at every run: where each is a half-precision value
// (the network file stores them so), `pointwiseHalves` holds the same panels in half the bytes
// and `pointwise` is not read; the sums are the same.
struct ResidualBlockWeights {
  const float* depthwise;
  const float* depthwiseBias;
  const float* pointwise;
  const float* pointwiseBias;
  const float* alpha;
  const uint16_t* pointwiseHalves = nullptr;
};

// True if the kernel exists for these channel counts at level `isa` (which the processor must have).
bool residualBlockSupported(KernelIsa isa, int32_t channels, int32_t outChannels);

// True if the kernel of level `isa` reads 1x1 weights held as halves (the processor widens them).
bool residualBlockReadsHalves(KernelIsa isa);

// Output channels per panel of the 1x1 weights at level `isa` (for channel counts it supports).
int32_t residualBlockPanel(KernelIsa isa, int32_t outChannels);

// y = prelu(clamp(clamp(1x1(clamp(depthwise(x)))) + shortcut(x))). Allocation-free; y must not
// overlap x. Only at a level and for channel counts that residualBlockSupported accepts.
void runResidualBlock(KernelIsa isa, const float* x, const ResidualBlockWeights& weights,
                      const ResidualBlockShape& shape, float* y);

}  // namespace fl
