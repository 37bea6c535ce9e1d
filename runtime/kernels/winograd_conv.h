// Dense 3x3 convolutions at stride 1, at any dilation, of 16 channels (or 8, at AVX2) into 16 (the
// receptive-field block's layers into 16 channels, at dilations 1, 2, 3 and 5), by Winograd's F(2x2, 3x3): each 2x2
// block of outputs (d pixels apart at dilation d) comes from a 4x4 block of inputs (also d apart)
// with 16 products per pair of channels instead of 36. The input and output transforms are sums
// and differences only, so the results stay within a few float roundings of the direct sums.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel_isa.h"

namespace fl {

struct WinogradShape {
  int32_t height, width, channels;           // input, NHWC
  int32_t outHeight, outWidth, outChannels;  // output, NHWC
  int32_t dilation, padTop, padLeft;
  float outMin, outMax;
};

// Weights [outChannels][3][3][channels] and bias (outChannels values or null) transformed once at
// load into what runWinogradConv reads: [16 points][channels][outChannels], then the bias.
std::vector<float> winogradWeights(const float* weights, const float* bias, int32_t channels, int32_t outChannels);

// True if the kernel exists for these channel counts at level `isa` (which the processor must have).
bool winogradConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels);

// Only at a level and for channel counts that winogradConvSupported accepts. Allocation-free.
void runWinogradConv(KernelIsa isa, const float* input, const float* transformedWeights, const WinogradShape& shape,
                     float* output);

}  // namespace fl
