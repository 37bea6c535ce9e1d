// The frame turned by a multiple of 90 degrees, as the detector looks at it: only a mapping, the
// frame itself is never turned or copied.
#pragma once

#include <cstdint>

#include "affine_warp.h"
#include "detection_box.h"

namespace fl {

// Continuous coordinates t of the turned picture -> frame: f = origin + axes * t.
struct QuarterTurn {
  int32_t quarters = 0;  // 0..3; quarter q shows a face rolled by q * 90 degrees upright
  int32_t width = 0;     // the turned picture
  int32_t height = 0;
  double axes[4] = {1.0, 0.0, 0.0, 1.0};  // row-major 2 x 2, entries 0 or +-1
  double origin[2] = {0.0, 0.0};
  float faceRotation = 0.0f;  // radians: the turned picture's x axis in the frame, as RotatedCrop
};

QuarterTurn quarterTurn(int32_t frameWidth, int32_t frameHeight, int32_t quarters);

// Target pixel (u, v) of the detector's inputWidth x inputHeight input, which shows the whole
// turned picture stretched (as a plain resize would) -> picture pixel indices of the frame.
AffineMap turnedSamplingMap(const QuarterTurn& turn, int32_t inputWidth, int32_t inputHeight);

// A box in the turned picture's pixels -> the same box in the frame's (still axis-aligned).
DetectionBox turnedBoxToFrame(const QuarterTurn& turn, const DetectionBox& box);

}  // namespace fl
