#include "frame_intake.h"

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace fl {

cv::Mat makeFrameImage(const uint8_t* pixels, int32_t width, int32_t height) {
  cv::Mat image(height, width, CV_8UC4);
  std::memcpy(image.data, pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
  cv::flip(image, image, -1);
  // Code 3: bytes 2, 1, 0 in this order; the networks take channel 0 as red.
  cv::cvtColor(image, image, cv::COLOR_BGRA2RGB);
  static_assert(cv::COLOR_BGRA2RGB == 3, "conversion code 3");
  return image;
}

}  // namespace fl
