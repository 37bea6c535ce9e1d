// Network inputs built the way the library first built them, with OpenCV: the host frame copied out
// turned and reordered, the face square cut out with zeros around it, each resized bilinearly.
// The reference the sampling must equal byte for byte.
#pragma once

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace fltest {

// BGRA host pixels -> the turned RGB frame.
inline cv::Mat turnedRgbFrame(const cv::Mat& bgra) {
  cv::Mat turned, rgb;
  cv::flip(bgra, turned, -1);
  cv::cvtColor(turned, rgb, cv::COLOR_BGRA2RGB);
  return rgb;
}

// The rectangle (left, top, width, height) of the frame, zero where it lies outside.
inline cv::Mat paddedRegion(const cv::Mat& frame, int64_t left, int64_t top, int width, int height) {
  cv::Mat padded = cv::Mat::zeros(height, width, frame.type());
  const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(left + width, frame.cols), y1 = std::min<int64_t>(top + height, frame.rows);
  if (x0 < x1 && y0 < y1) {
    const cv::Rect source(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    frame(source).copyTo(padded(cv::Rect(int(x0 - left), int(y0 - top), source.width, source.height)));
  }
  return padded;
}

inline cv::Mat bilinear(const cv::Mat& image, int width, int height) {
  cv::Mat out;
  cv::resize(image, out, cv::Size(width, height), 0.0, 0.0, cv::INTER_LINEAR);
  return out;
}

}  // namespace fltest
