/*
 * Scales a face's points by its own chin-to-forehead length: the length is measured in the units
 * the points arrive in, then each coordinate is divided by it in place, with the origin left where
 * it was.
 */
#include "face_normalization.h"

#include <cmath>

namespace fl {

namespace {
Point3 midpoint(const Point3& a, const Point3& b) {
  return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
}
}  // namespace

float faceScaleDistance(const Point3* points) {
  const Point3 upperRight = midpoint(points[338], points[297]);
  const Point3 upperLeft = midpoint(points[109], points[67]);
  const Point3& a = points[400];
  const Point3& b = points[377];
  const Point3& c = points[378];
  const Point3 chin{((a.x + b.x) + c.x) / 3.0f, ((a.y + b.y) + c.y) / 3.0f, ((a.z + b.z) + c.z) / 3.0f};
  const double tx = (static_cast<double>(upperRight.x) + upperLeft.x) * 0.5 - chin.x;
  const double ty = (static_cast<double>(upperRight.y) + upperLeft.y) * 0.5 - chin.y;
  const double tz = (static_cast<double>(upperRight.z) + upperLeft.z) * 0.5 - chin.z;
  return static_cast<float>(std::sqrt((tx * tx + ty * ty) + tz * tz));
}

void normalizeByFaceScale(Point3* points, int32_t count) {
  if (count <= 400) return;
  // Measured once before the loop, because the loop overwrites the points it is measured from. A
  // length of 200 turns x = 50 into 0.25.
  const float distance = faceScaleDistance(points);
  for (int32_t i = 0; i < count; ++i) {
    points[i].x /= distance;
    points[i].y /= distance;
    points[i].z /= distance;
  }
}

}  // namespace fl
