// The photo these tests build their frames from, and where a record returned by the exports puts
// the face.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace flrobust {

// A real photo (BGR, upright) with one large face and no other: part of photos/5.jpg.
const cv::Mat& singleFacePhoto();

// The 478 points of a record as x, y pairs.
std::vector<cv::Point2f> recordPoints(const std::vector<float>& record);

// True when the words from the points on hold anything but zeros, that is when the pixel path
// found a face.
bool pointsWritten(const std::vector<float>& record);

// The bounding box of the 468 mesh points.
cv::Rect2f meshBounds(const std::vector<float>& record);

}  // namespace flrobust
