// A 3x3 depthwise convolution followed by a 1x1 convolution, computed pixel by pixel so that the
// depthwise result never leaves registers. The detector's early blocks spend most of their time
// moving that intermediate map through memory; fused they run in a fraction of it.
#pragma once

#include <cstdint>

#include "kernel_isa.h"

namespace fl {

struct DepthwisePointwiseShape {
  int32_t height, width, channels;           // input, NHWC
  int32_t outHeight, outWidth, outChannels;  // output, NHWC
  int32_t stride, padTop, padLeft;           // of the depthwise step; the 1x1 step has none
  float depthwiseMin, depthwiseMax;          // clamp after the depthwise step
  float pointwiseMin, pointwiseMax;          // clamp after the 1x1 step
};

// Weights rearranged at load: depthwise [9][channels]; the 1x1 weights in panels of 16 outputs,
// each panel all its outputs' weights of input channel 0, then of 1, ... (see pointwiseWeightAt),
// so that the kernel reads each panel as one stream.
struct DepthwisePointwiseWeights {
  const float* depthwise;
  const float* depthwiseBias;
  const float* pointwise;
  const float* pointwiseBias;
};

// Where the 1x1 weight of input channel `ch` into output `o` goes (channel counts multiples of 16).
// Static: the kernel files compiled with each level's instruction set keep their own copies.
static inline int32_t pointwiseWeightAt(int32_t o, int32_t ch, int32_t channels) {
  return (o / 16 * channels + ch) * 16 + o % 16;
}

// True if a fused kernel exists for these channel counts at level `isa` (which the processor must have).
bool depthwisePointwiseSupported(KernelIsa isa, int32_t channels, int32_t outChannels);

// Only at a level and for channel counts that depthwisePointwiseSupported accepts.
void runDepthwisePointwise(KernelIsa isa, const float* input, const DepthwisePointwiseWeights& weights,
                           const DepthwisePointwiseShape& shape, float* output);

// Two such layers run as one, the second reading the first's output (first.out* == second's input):
// the first layer's rows go into a ring of kDepthwiseChainRows rows (`ring`: that many rows of
// its output, first.outWidth * first.outChannels floats each), two at a time, and the second
// layer's rows are computed from the ring as soon as their windows are there, so the map between
// them never leaves the caches. The same sums as the two layers one after the other.
constexpr int32_t kDepthwiseChainRows = 8;

// True if the chain kernel runs layers of these channel counts at level `isa`: the first layer's
// output of `middleFloats` floats, the second layer's of 16 or 32 channels.
bool depthwisePointwiseChainSupported(KernelIsa isa, int32_t channels, int32_t middleChannels, int32_t outChannels,
                                      int64_t middleFloats);

void runDepthwisePointwiseChain(KernelIsa isa, const float* input, const DepthwisePointwiseWeights& firstWeights,
                                const DepthwisePointwiseShape& first, const DepthwisePointwiseWeights& secondWeights,
                                const DepthwisePointwiseShape& second, float* ring, float* output);

}  // namespace fl
