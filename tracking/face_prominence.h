// Which faces a person looking at the frame would point at first: the large ones near the centre,
// with a face cut off by the frame's edge below a whole one.
#pragma once

#include <cstdint>

#include "detection_box.h"

namespace fl {

// The box's side (the square root of its area) times the square of the share of its area inside
// the frame, times 1 - 0.5 d, where d is the distance of its centre from the frame's centre over
// half the frame's diagonal (1 at a corner). Symmetric under mirroring and turning the frame.
float faceProminence(const DetectionBox& box, int32_t frameWidth, int32_t frameHeight);

}  // namespace fl
