#include "rotated_crop.h"

#include <algorithm>
#include <cmath>

namespace fl {

namespace {
constexpr int32_t kRightEyeOuterCorner = 33;  // on the left of an upright face's picture
constexpr int32_t kLeftEyeOuterCorner = 263;
}  // namespace

float eyeLineAngle(const Point3* points) {
  const Point3& from = points[kRightEyeOuterCorner];
  const Point3& to = points[kLeftEyeOuterCorner];
  return std::atan2(to.y - from.y, to.x - from.x);
}

RotatedCrop cropAroundPoints(const Point3* points, int32_t count, float rotation, float scale, float* faceSize) {
  const float c = std::cos(rotation);
  const float s = std::sin(rotation);
  // The points in the crop's axes: the frame turned back by the rotation.
  float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (int32_t i = 0; i < count; ++i) {
    const float x = c * points[i].x + s * points[i].y;
    const float y = -s * points[i].x + c * points[i].y;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  const float midX = 0.5f * (minX + maxX);
  const float midY = 0.5f * (minY + maxY);
  const float longer = std::max(maxX - minX, maxY - minY);
  if (faceSize != nullptr) *faceSize = longer;
  RotatedCrop crop;
  crop.centerX = c * midX - s * midY;
  crop.centerY = s * midX + c * midY;
  crop.size = longer * scale;
  crop.rotation = rotation;
  return crop;
}

RotatedCrop cropAroundBox(const DetectionBox& box, float rotation, float scale) {
  RotatedCrop crop;
  // The box's extents are continuous (its pixels span x1..x2); the crop's centre is a pixel index.
  crop.centerX = 0.5f * (box.x1 + box.x2) - 0.5f;
  crop.centerY = 0.5f * (box.y1 + box.y2) - 0.5f;
  crop.size = std::max(box.x2 - box.x1, box.y2 - box.y1) * scale;
  crop.rotation = rotation;
  return crop;
}

AffineMap cropSamplingMap(const RotatedCrop& crop, int32_t side) {
  const double k = static_cast<double>(crop.size) / side;
  const double c = std::cos(static_cast<double>(crop.rotation));
  const double s = std::sin(static_cast<double>(crop.rotation));
  // Target pixel u covers [u, u + 1) of the square's side; its centre, relative to the square's
  // centre, turned and scaled into the frame.
  const double h = 0.5 - 0.5 * side;
  AffineMap map;
  map.m[0] = k * c;
  map.m[1] = -k * s;
  map.m[2] = crop.centerX + k * (c * h - s * h);
  map.m[3] = k * s;
  map.m[4] = k * c;
  map.m[5] = crop.centerY + k * (s * h + c * h);
  return map;
}

void cropPointsToFrame(const RotatedCrop& crop, int32_t side, Point3* points, int32_t count) {
  const float k = crop.size / static_cast<float>(side);
  const float c = std::cos(crop.rotation);
  const float s = std::sin(crop.rotation);
  // A network point at p is the centre of input pixel p: half a pixel before the middle of the side.
  const float half = 0.5f * static_cast<float>(side) - 0.5f;
  for (int32_t i = 0; i < count; ++i) {
    const float x = (points[i].x - half) * k;
    const float y = (points[i].y - half) * k;
    points[i].x = crop.centerX + c * x - s * y;
    points[i].y = crop.centerY + s * x + c * y;
    points[i].z *= k;
  }
}

DetectionBox boxAroundPoints(const Point3* points, int32_t count) {
  DetectionBox box{INFINITY, INFINITY, -INFINITY, -INFINITY, 0.0f};
  for (int32_t i = 0; i < count; ++i) {
    box.x1 = std::min(box.x1, points[i].x);
    box.y1 = std::min(box.y1, points[i].y);
    box.x2 = std::max(box.x2, points[i].x);
    box.y2 = std::max(box.y2, points[i].y);
  }
  return box;
}

float boxOverlap(const DetectionBox& a, const DetectionBox& b) {
  const float areaA = std::max(0.0f, a.x2 - a.x1) * std::max(0.0f, a.y2 - a.y1);
  const float areaB = std::max(0.0f, b.x2 - b.x1) * std::max(0.0f, b.y2 - b.y1);
  const float w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
  const float h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
  if (!(w > 0.0f && h > 0.0f && areaA > 0.0f && areaB > 0.0f)) return 0.0f;
  const float common = w * h;
  return common / (areaA + areaB - common);
}

bool sameFaceBoxes(const DetectionBox& a, const DetectionBox& b, float iou) {
  if (boxOverlap(a, b) > iou) return true;
  const auto contains = [](const DetectionBox& box, float x, float y) {
    return x > box.x1 && x < box.x2 && y > box.y1 && y < box.y2;
  };
  return contains(a, 0.5f * (b.x1 + b.x2), 0.5f * (b.y1 + b.y2)) ||
         contains(b, 0.5f * (a.x1 + a.x2), 0.5f * (a.y1 + a.y2));
}

bool samePlace(const DetectionBox& a, const DetectionBox& b) {
  const float side = std::min(std::max(a.x2 - a.x1, a.y2 - a.y1), std::max(b.x2 - b.x1, b.y2 - b.y1));
  const float dx = 0.5f * (a.x1 + a.x2 - b.x1 - b.x2);
  const float dy = 0.5f * (a.y1 + a.y2 - b.y1 - b.y2);
  return std::hypot(dx, dy) < 0.5f * side;
}

}  // namespace fl
