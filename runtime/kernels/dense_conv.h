// Convolutions without groups (the 1x1 layers from 8 to 256 channels above all, and the dense 3x3
// layers no other kernel takes) where XNNPACK is not used: P output pixels at a time, each a panel
// of one or two vectors of outputs, the P x panel sums held in registers over every tap and input
// channel. Any window, stride, dilation and padding: the taps are addressed per pixel, those
// outside the map read a row of zeros; a 1x1 layer at stride 1 reads its pixels' rows in order.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel_isa.h"
#include "narrow_conv.h"

namespace fl {

// The narrow convolution's layers are the dense one's with a single panel.
using DenseConvShape = NarrowConvShape;

// Output floats per panel at level `isa` for a layer of `outChannels` (a multiple of the vector).
int32_t denseConvPanel(KernelIsa isa, int32_t outChannels);

// Weights [outChannels][kernelHeight][kernelWidth][channels] and bias (outChannels values or null)
// rearranged once at load: per panel of outputs [taps][channels][panel] (zeros past the outputs),
// then the bias padded to whole panels, then `channels` zeros for the taps outside the map.
std::vector<float> denseConvWeights(const float* weights, const float* bias, const DenseConvShape& shape,
                                    int32_t panel);

// True if the kernel takes the layers without groups at level `isa` (which the processor must
// have; NONE: the portable copy): the kernel serves any such shape.
bool denseConvSupported(KernelIsa isa);

// True if the kernel takes a 1x1 layer at stride 1 of these channel counts at level `isa` ahead of
// XNNPACK, where a session uses it.
bool denseConvLeadsOneByOne(KernelIsa isa, int32_t channels, int32_t outChannels);

// Only where denseConvSupported, with weights from denseConvWeights for that level's panel.
// Allocation-free. Every output is summed in the order of the general convolution (bias, taps,
// channels), so the vector levels give the same bits.
void runDenseConv(KernelIsa isa, const float* input, const float* packed, const DenseConvShape& shape,
                  float* output);

}  // namespace fl
