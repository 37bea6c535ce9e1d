// Convolutions into few output channels (a detector's score and box heads: 4 to 12 outputs per
// pixel from 64 to 256 inputs). XNNPACK's kernels compute such a layer over a panel of 16 outputs
// whatever its width and set up per call, so a head of 6 outputs costs as much as one of 16; here
// each pixel computes only the vectors its outputs fill. Any kernel size, stride, dilation and
// padding: the taps are addressed per pixel, those outside the map read a row of zeros.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel_isa.h"

namespace fl {

struct NarrowConvShape {
  int32_t height, width, channels;           // input, NHWC
  int32_t outHeight, outWidth, outChannels;  // output, NHWC
  int32_t kernelHeight, kernelWidth, strideY, strideX, dilationY, dilationX, padTop, padLeft;
  float outMin, outMax;
};

// Output floats computed per pixel at level `isa`: outChannels rounded up to whole vectors.
int32_t narrowConvPanel(KernelIsa isa, int32_t outChannels);

// Layers into at most this many outputs are summed two channels per lane at the vector levels.
constexpr int32_t kNarrowPairedOutputs = 8;

// Weights [outChannels][kernelHeight][kernelWidth][channels] and bias (outChannels values or null)
// rearranged once at load into what runNarrowConv reads: [taps][channels][panel] with zeros past
// the outputs, the bias padded to the panel, then `channels` zeros for the taps outside the map.
// For a layer into at most kNarrowPairedOutputs, then the same weights in pairs of channels,
// [taps][channels / 2][8 outputs][2] with zeros past the outputs, and the bias in 16 lanes (twice
// its 8 slots).
std::vector<float> narrowConvWeights(const float* weights, const float* bias, const NarrowConvShape& shape,
                                     int32_t panel);

// True if the kernel is chosen for these channel counts at level `isa` (which the processor must
// have).
bool narrowConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels);

// True if a layer of these channel counts goes to this kernel ahead of XNNPACK at level `isa`.
bool narrowConvLeadsXnnpack(KernelIsa isa, int32_t channels, int32_t outChannels);

// Only at a level and for channel counts that narrowConvSupported accepts, with weights from
// narrowConvWeights for that level's panel. Allocation-free. Every output's sum is taken in the
// same order at both vector levels, so they give the same bits: bias, then taps, then channels,
// but for the layers summed in pairs of channels (each lane's taps and channels, then the two
// lanes, then the bias).
void runNarrowConv(KernelIsa isa, const float* input, const float* packed, const NarrowConvShape& shape,
                   float* output);

}  // namespace fl
