// Any convolution of the networks' graphs (any window, stride, dilation, padding and groups) in
// plain C++ loops, compiled at every level (the portable copy runs on any processor, the AVX2 and
// AVX-512 copies are the same loops vectorised by the compiler). It runs every convolution that no
// faster kernel takes where XNNPACK is not used.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel_isa.h"

namespace fl {

struct GeneralConvShape {
  int32_t batch, height, width, channels;    // input, NHWC
  int32_t outHeight, outWidth, outChannels;  // output, NHWC
  int32_t kernelHeight, kernelWidth, strideY, strideX, dilationY, dilationX, padTop, padLeft, groups;
  float outMin, outMax;
};

// A depthwise convolution (one input and one output channel per group) walks the channels of a
// tap together; any other convolution walks the outputs of a group for each input channel.
inline bool generalConvIsDepthwise(const GeneralConvShape& s) {
  return s.groups == s.channels && s.outChannels == s.channels;
}

// Weights [outChannels][kernelHeight][kernelWidth][channels / groups] and bias (outChannels values
// or null) rearranged once at load: depthwise [taps][channels], otherwise
// [groups][taps][channels / groups][outChannels / groups]; then the bias (zeros if none).
std::vector<float> generalConvWeights(const float* weights, const float* bias, const GeneralConvShape& shape);

// Allocation-free; reads only the input's and writes only the output's elements. Every output is
// summed in the same order at every level (bias, then taps in row order, then input channels).
void runGeneralConv(KernelIsa isa, const float* input, const float* packed, const GeneralConvShape& shape,
                    float* output);

}  // namespace fl
