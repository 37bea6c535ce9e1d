// Boxes that the detector hands on.
#pragma once

#include <cstdint>

namespace fl {

// Frame pixels, not rounded, inclusive extents (width x2 - x1 + 1).
struct DetectionBox {
  float x1;
  float y1;
  float x2;
  float y2;
  float score;
};

// A square in frame pixels; may reach past the frame's edges.
struct FaceRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  float score;
};

}  // namespace fl
