// Dense 3x3 convolutions at stride 1 over few channels, at any dilation (a receptive-field block's
// layers: 8 to 16 channels into 12 or 16, at dilations 1 to 5). Its pixels are taken in blocks
// along each output row, so that a block's inputs under each tap are neighbouring pixels at
// constant offsets from one pointer and the block is as wide as the registers hold sums for; a
// block whose window reaches past the map's left or right edge reads its rows through a small copy
// padded with zeros.
#pragma once

#include <cstdint>

#include "kernel_isa.h"
#include "narrow_conv.h"

namespace fl {

// The layer's shape as the narrow convolution has it (its 3x3 window, stride 1).
using DilatedConvShape = NarrowConvShape;

// The outputs' panel: the weights are narrowConvWeights(weights, bias, shape, kDilatedConvPanel).
constexpr int32_t kDilatedConvPanel = 16;

// True if the kernel takes a layer of these channel counts at dilation `dilation` at level `isa`
// (which the processor must have); only 3x3 windows at stride 1.
bool dilatedConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels, int32_t dilation);

// Only where dilatedConvSupported. Allocation-free. Every output's sum is taken in the order of the
// general convolution (bias, taps, channels) at every level; the taps in rows outside the map are
// skipped, those in columns outside it add zeros.
void runDilatedConv(KernelIsa isa, const float* input, const float* packed, const DilatedConvShape& shape,
                    float* output);

}  // namespace fl
