/*
 * Crops the photo the tests share and decodes face positions from a record's raw floats.
 * meshBounds works through recordPoints and does not ask whether a face was found, so
 * pointsWritten has to be checked first: an all-zero point block gives an empty box at the origin.
 */
#include "face_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "facelandmarks.h"

namespace flrobust {

const cv::Mat& singleFacePhoto() {
  static cv::Mat photo = [] {
    cv::Mat whole = cv::imread(std::string(FL_PHOTOS_DIR) + "/5.jpg", cv::IMREAD_COLOR);
    return whole.empty() ? whole : whole(cv::Rect(347, 38, 480, 420)).clone();
  }();
  return photo;
}

std::vector<cv::Point2f> recordPoints(const std::vector<float>& record) {
  std::vector<cv::Point2f> points(FL_POINT_COUNT);
  for (int i = 0; i < FL_POINT_COUNT; ++i)
    points[i] = {record[FL_RECORD_POINTS + 3 * i], record[FL_RECORD_POINTS + 3 * i + 1]};
  return points;
}

bool pointsWritten(const std::vector<float>& record) {
  for (int w = FL_RECORD_POINTS; w < FL_RECORD_WORDS; ++w) {
    // Comparing bits rather than values makes a negative zero count as written.
    uint32_t bits;
    std::memcpy(&bits, &record[w], 4);
    if (bits != 0) return true;
  }
  return false;
}

cv::Rect2f meshBounds(const std::vector<float>& record) {
  auto points = recordPoints(record);
  float minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
  // Points 468 to 477 are left out, so they cannot widen the box.
  for (int i = 0; i < 468; ++i) {
    minX = std::min(minX, points[i].x), maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y), maxY = std::max(maxY, points[i].y);
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

}  // namespace flrobust
