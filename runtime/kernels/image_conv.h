// A dense 3x3 convolution over an image with few channels (the first layer of both networks:
// 3 channels in, 16 out). XNNPACK packs such an input poorly; this kernel broadcasts each input
// value against a vector of output channels, several pixels at a time.
#pragma once

#include <cstdint>

#include "kernel_isa.h"

namespace fl {

struct ImageConvShape {
  int32_t height, width, channels;           // input, NHWC
  int32_t outHeight, outWidth, outChannels;  // output, NHWC
  int32_t stride, padTop, padLeft;
  float outMin, outMax;
};

// weights: [3][3][channels][outChannels]; bias: outChannels values; alpha: null, or outChannels
// PReLU slopes applied after the clamp (the PReLU that follows the layer, done in the same pass).
struct ImageConvWeights {
  const float* weights;
  const float* bias;
  const float* alpha = nullptr;
};

// True if the kernel exists for these channel counts at level `isa` (which the processor must have).
bool imageConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels);

// Only at a level and for channel counts that imageConvSupported accepts.
void runImageConv(KernelIsa isa, const float* input, const ImageConvWeights& weights, const ImageConvShape& shape,
                  float* output);

}  // namespace fl
