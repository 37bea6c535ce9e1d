#include "face_square.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace fl {

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Truncation toward zero, saturating instead of overflowing; the caller has ruled out NaN.
int64_t truncateSaturated(float v) {
  if (!(v < 2147483648.0f)) return kInt32Max;
  if (v < -2147483648.0f) return kInt32Min;
  return static_cast<int32_t>(v);
}

int32_t saturate(int64_t v) {
  if (v > kInt32Max) return static_cast<int32_t>(kInt32Max);
  if (v < kInt32Min) return static_cast<int32_t>(kInt32Min);
  return static_cast<int32_t>(v);
}

}  // namespace

bool faceSquare(const DetectionBox& box, float cropScale, float cropShift, FaceRect& rect) {
  const float w = (box.x2 - box.x1) + 1.0f;
  const float h = (box.y2 - box.y1) + 1.0f;
  const float longer = h > w ? h : w;
  const float scaledSide = cropScale * longer;
  const float centerX = 0.5f * w + box.x1;
  const float centerY = 0.5f * h + box.y1;
  if (std::isnan(scaledSide) || std::isnan(centerX) || std::isnan(centerY)) return false;

  // In int32 range all of this equals plain int32 arithmetic; the wider type only keeps
  // extreme boxes from overflowing.
  const int32_t side = saturate(truncateSaturated(scaledSide));
  const int32_t half = side / 2;
  const float shift = static_cast<float>(side) * cropShift;
  if (std::isnan(shift)) return false;

  rect.x = saturate(truncateSaturated(centerX) - half);
  rect.y = saturate(truncateSaturated(centerY) + truncateSaturated(shift) - half);
  rect.width = side;
  rect.height = side;
  rect.score = box.score;
  return true;
}

}  // namespace fl
