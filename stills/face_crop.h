// The landmark network's input for a face square, which may reach past the frame.
#pragma once

#include <cstdint>

#include "detection_box.h"
#include "pixel_source.h"
#include "region_resize.h"

namespace fl {

// Writes side x side x 3 bytes (red first): the bilinear resize of the square as if it had been cut
// out of the turned frame with zeros wherever it lies outside, so the network sees the face
// unstretched. The square may lie anywhere, partly or wholly outside the frame, and be of any
// positive size: only frame pixels are read and nothing of the square's size is allocated. False,
// with nothing written, for a square without area.
bool sampleFaceSquare(RegionResize& sampler, const PixelSource& frame, const FaceRect& square, int32_t side,
                      uint8_t* input);

}  // namespace fl
