// One bilinear affine warp from the host's frame straight into a network's RGB input.
#pragma once

#include <cstdint>

#include "pixel_source.h"

namespace fl {

// Target pixel (u, v) samples the picture at (m[0] u + m[1] v + m[2], m[3] u + m[4] v + m[5]), in
// picture pixel indices (pixel centres at whole numbers): the inverse map of cv::warpAffine.
struct AffineMap {
  double m[6];
};

// Which code computes the warp. Every path writes the same values.
enum class WarpPath : int32_t {
  Portable = 0,  // plain C++
  Avx2 = 1,      // eight target pixels a step, for pictures of 3- and 4-byte pixels
};

// The fastest path this processor runs.
WarpPath fastestWarpPath();

// A network input's conversion of each sampled byte: (byte - mean[c]) * scale[c] in float, for
// channels red, green, blue.
struct InputScaling {
  float mean[3];
  float scale[3];
};

// Writes targetWidth x targetHeight pixels of 3 bytes (red, green, blue), rows packed. Bilinear with
// the same fixed-point steps as cv::warpAffine (INTER_LINEAR, WARP_INVERSE_MAP, BORDER_CONSTANT):
// coordinates rounded to 1/32 pixel, 15-bit weights (kept in 64 bits where a picture is too long
// for 32, where cv::warpAffine's would wrap). Neighbours outside the picture count as
// `border` in every channel; no byte outside the picture is read. A path the processor cannot run
// falls back to the portable one.
void warpAffineToRgb(const PixelSource& source, const AffineMap& map, uint8_t* target, int32_t targetWidth,
                     int32_t targetHeight, uint8_t border, WarpPath path = fastestWarpPath());

// The same samples written as a network's float input, 3 floats a pixel, rows packed: each value
// is what `scaling` makes of the byte warpAffineToRgb writes there, bit for bit, without the bytes
// being stored.
void warpAffineToScaledRgb(const PixelSource& source, const AffineMap& map, float* target, int32_t targetWidth,
                           int32_t targetHeight, uint8_t border, const InputScaling& scaling,
                           WarpPath path = fastestWarpPath());

}  // namespace fl
