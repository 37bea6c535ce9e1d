// The detector's network input, read straight from the caller's 4-byte pixels.
#pragma once

#include <cstdint>

#include "turned_frame.h"
#include "turned_resize.h"

namespace fl {

// Side lengths of the detector's network input.
constexpr int32_t kDetectorInputWidth = 320;
constexpr int32_t kDetectorInputHeight = 240;

// Writes the 320 x 240 x 3 bytes (red first) the detector takes: the bilinear resize of the whole
// turned frame, output pixel (r, c) of the turned frame being bytes 2, 1, 0 of host pixel
// (height-1-r, width-1-c). Nothing of frame size is copied. False for a frame without pixels.
bool sampleDetectorInput(TurnedResize& sampler, const TurnedFrame& frame, uint8_t* input);

}  // namespace fl
