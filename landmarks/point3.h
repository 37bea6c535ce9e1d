#pragma once

namespace fl {

// x along image columns, y along rows.
struct Point3 {
  float x;
  float y;
  float z;
};

static_assert(sizeof(Point3) == 12, "Point3 is three packed floats");

constexpr int kLandmarkCount = 478;
constexpr int kMeshPointCount = 468;

}  // namespace fl
