// The detector's network input, read straight from the caller's 4-byte pixels.
#pragma once

#include <cstdint>

#include "pixel_source.h"
#include "region_resize.h"

namespace fl {

// Side lengths of the detector's network input.
constexpr int32_t kDetectorInputWidth = 320;
constexpr int32_t kDetectorInputHeight = 240;

// Writes the 320 x 240 x 3 bytes (red first) the detector takes: the bilinear resize of the whole
// picture (for the exports the turned frame of turnedBgraFrame, whose pixel (x, y) is bytes 2, 1, 0
// of host pixel (width-1-x, height-1-y)). Nothing of frame size is copied. False for a frame
// without pixels.
bool sampleDetectorInput(RegionResize& sampler, const PixelSource& frame, uint8_t* input);

}  // namespace fl
