// A 3x3 depthwise convolution with stride 1 and one pixel of zero padding all round, for the
// channel counts of the face-mesh network (16 to 128). XNNPACK's kernel goes through an indirection
// buffer per output pixel, which at 16 or 32 channels costs more than the arithmetic; this one walks
// the rows directly, four pixels at a time.
#pragma once

#include <cstdint>

#include "kernel_isa.h"

namespace fl {

// True when directDepthwise3x3 runs `channels` channels at level `isa` (which the processor must
// have; see kernel_selection.cpp for the levels it is chosen at).
bool directDepthwiseAvailable(KernelIsa isa, int32_t channels);

// x: height x width x channels (HWC); weights: channels x 3 x 3 (the model format's [C, 3, 3, 1]);
// bias: channels values or null; each result is clamped to [outMin, outMax]. Allocation-free.
// Only at a level where directDepthwiseAvailable(isa, channels). It gains from about 4 x 4 pixels
// up; below, gathering the taps costs more than it saves.
void directDepthwise3x3(KernelIsa isa, const float* x, int32_t height, int32_t width, int32_t channels,
                        const float* weights, const float* bias, float outMin, float outMax, float* y);

// The stride-2 layers that halve the map (one pixel of zero padding at most on each side).
struct DepthwiseStride2Shape {
  int32_t height, width, channels;  // input, HWC
  int32_t outHeight, outWidth;
  int32_t padTop, padLeft;
  float outMin, outMax;
};

// As directDepthwise3x3, with stride 2; at a level where directDepthwiseAvailable(isa, channels).
void directDepthwise3x3Stride2(KernelIsa isa, const float* x, const DepthwiseStride2Shape& shape,
                               const float* weights, const float* bias, float* y);

}  // namespace fl
