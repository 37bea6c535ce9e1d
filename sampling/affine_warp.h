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

// Writes targetWidth x targetHeight pixels of 3 bytes (red, green, blue), rows packed. Bilinear with
// the same fixed-point steps as cv::warpAffine (INTER_LINEAR, WARP_INVERSE_MAP, BORDER_CONSTANT):
// coordinates rounded to 1/32 pixel, 15-bit weights. Neighbours outside the picture count as
// `border` in every channel; no byte outside the picture is read.
void warpAffineToRgb(const PixelSource& source, const AffineMap& map, uint8_t* target, int32_t targetWidth,
                     int32_t targetHeight, uint8_t border);

}  // namespace fl
