// The face mesh's bilinear sampling of a feature map through a patch matrix (the transform that
// cuts the eye and lip patches out of its 48 x 48 map), with the channels of each sample in vectors.
// The same sampling rule as the plain version in landmark_transforms.cpp: pixel centres map to
// pixel centres, points outside the map give zeros, corners past the last row or column read as zero.
#pragma once

#include <cstdint>

#include "kernel_isa.h"

namespace fl {

// True if the kernel exists for this channel count at level `isa` (which the processor must have).
bool bilinearSampleSupported(KernelIsa isa, int32_t channels);

// data: height x width x channels; matrix: 16 floats, row-major 4x4, patch -> map; out: outHeight x
// outWidth x channels. Allocation-free; only where bilinearSampleSupported.
void runBilinearSample(KernelIsa isa, const float* data, int32_t height, int32_t width, int32_t channels,
                       const float* matrix, int32_t outHeight, int32_t outWidth, float* out);

}  // namespace fl
