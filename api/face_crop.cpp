#include "face_crop.h"

#include <algorithm>
#include <cstdint>

namespace fl {

namespace {
// Boxes are clamped to the frame, so a square side is at most 1.2 x (longer side + 1), truncated.
int64_t largestSide(const cv::Mat& frame) {
  const int64_t longer = std::max(frame.cols, frame.rows);
  return (longer + 1) * 6 / 5 + 2;
}
}  // namespace

cv::Mat cropFaceSquare(const cv::Mat& frame, const FaceRect& square) {
  const int64_t limit = largestSide(frame);
  if (frame.empty() || square.width <= 0 || square.height <= 0 || square.width > limit ||
      square.height > limit) {
    return cv::Mat();
  }
  const int64_t left = square.x;
  const int64_t top = square.y;
  const int64_t right = left + square.width;   // exclusive
  const int64_t bottom = top + square.height;
  if (left >= 0 && top >= 0 && right <= frame.cols && bottom <= frame.rows) {
    return frame(cv::Rect(square.x, square.y, square.width, square.height));
  }
  cv::Mat padded = cv::Mat::zeros(square.height, square.width, frame.type());
  const int64_t insideLeft = std::max<int64_t>(left, 0);
  const int64_t insideTop = std::max<int64_t>(top, 0);
  const int64_t insideRight = std::min<int64_t>(right, frame.cols);
  const int64_t insideBottom = std::min<int64_t>(bottom, frame.rows);
  if (insideLeft < insideRight && insideTop < insideBottom) {
    const cv::Rect source(static_cast<int>(insideLeft), static_cast<int>(insideTop),
                          static_cast<int>(insideRight - insideLeft), static_cast<int>(insideBottom - insideTop));
    const cv::Rect target(static_cast<int>(insideLeft - left), static_cast<int>(insideTop - top), source.width,
                          source.height);
    frame(source).copyTo(padded(target));
  }
  return padded;
}

}  // namespace fl
