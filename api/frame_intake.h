// The caller's 4-byte pixels as the 3-channel, turned image the pipeline works on.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace fl {

// Output pixel (r, c) = bytes 2, 1, 0 of input pixel (height-1-r, width-1-c). width, height > 0 and
// width*height*4 within int32 (the exports check this).
cv::Mat makeFrameImage(const uint8_t* pixels, int32_t width, int32_t height);

}  // namespace fl
