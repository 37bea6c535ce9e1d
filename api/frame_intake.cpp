#include "frame_intake.h"

#include <cstddef>

namespace fl {

// Flipping around both axes (flip code -1) and then taking bytes 2, 1, 0 of each pixel (conversion
// code 3, BGRA to RGB, so the networks take channel 0 as red) come down to: output pixel i is input
// pixel n-1-i, reordered. One pass does both, without the 4-channel copy, and without the worker
// threads OpenCV's conversion would start (the library starts none).
cv::Mat makeFrameImage(const uint8_t* pixels, int32_t width, int32_t height) {
  cv::Mat image(height, width, CV_8UC3);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* target = image.data;
  for (size_t i = 0; i < count; ++i, target += 3) {
    const uint8_t* source = pixels + 4 * (count - 1 - i);
    target[0] = source[2];
    target[1] = source[1];
    target[2] = source[0];
  }
  return image;
}

}  // namespace fl
