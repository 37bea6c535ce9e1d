#include "frame_intake.h"

#include <cstring>

#include <opencv2/core.hpp>

namespace fl {

cv::Mat makeFrameImage(const uint8_t* pixels, int32_t width, int32_t height) {
  cv::Mat image(height, width, CV_8UC4);
  std::memcpy(image.data, pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
  cv::flip(image, image, -1);
  // What conversion code 3 (BGRA to RGB) does: bytes 2, 1, 0 in this order, so the networks take
  // channel 0 as red. cvtColor would do it on OpenCV's worker threads, and the library starts none.
  cv::Mat converted(height, width, CV_8UC3);
  static const int kByteOrder[] = {2, 0, 1, 1, 0, 2};
  cv::mixChannels(&image, 1, &converted, 1, kByteOrder, 3);
  return converted;
}

}  // namespace fl
