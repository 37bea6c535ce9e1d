// The square crop the landmark pass works on, around one merged box.
#pragma once

#include "detection_box.h"

namespace fl {

// Side: cropScale times the box's longer inclusive side, truncated; centred on the truncated box
// centre and moved down by cropShift times the side. Not bounded by the frame. False (and `rect`
// untouched) when the box or the factors make any step NaN; values past the int32 range saturate.
bool faceSquare(const DetectionBox& box, float cropScale, float cropShift, FaceRect& rect);

}  // namespace fl
