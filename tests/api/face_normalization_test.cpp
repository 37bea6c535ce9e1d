/*
 * Checks the scaling of face points by the distance from forehead to chin, using synthetic points
 * whose distance can be worked out by hand. The tests cover an exact division, a distance of zero
 * and an array too short to hold the reference points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face_normalization.h"

namespace {

// Forehead references at (ax, ay, az) and (bx, by, bz) pairs, chin references around the origin:
// the distance is then |centre of the forehead pairs - chin centroid|.
std::vector<fl::Point3> faceWithReferences(fl::Point3 right, fl::Point3 left, fl::Point3 chin) {
  std::vector<fl::Point3> points(478);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i] = {static_cast<float>(i) * 0.5f + 1.0f, 2.0f - static_cast<float>(i) * 0.25f, static_cast<float>(i % 7) - 3.0f};
  }
  // The offsets cancel within each group: the pairs average to right and left, and the three chin
  // points average to chin. Averaging the wrong points would therefore change the distance.
  points[338] = {right.x - 1.0f, right.y + 2.0f, right.z};
  points[297] = {right.x + 1.0f, right.y - 2.0f, right.z};
  points[109] = {left.x + 0.5f, left.y, left.z - 1.0f};
  points[67] = {left.x - 0.5f, left.y, left.z + 1.0f};
  points[400] = {chin.x + 3.0f, chin.y, chin.z};
  points[377] = {chin.x - 3.0f, chin.y + 3.0f, chin.z};
  points[378] = {chin.x, chin.y - 3.0f, chin.z};
  return points;
}

TEST(FaceNormalization, DividesEveryCoordinateByTheForeheadToChinDistance) {
  // Forehead centre (0, -40, 9), chin centroid (0, 0, 0): distance 41.
  std::vector<fl::Point3> points = faceWithReferences({10.0f, -40.0f, 9.0f}, {-10.0f, -40.0f, 9.0f}, {0, 0, 0});
  const std::vector<fl::Point3> before = points;
  // sqrt(0 * 0 + 40 * 40 + 9 * 9) = sqrt(1681) = 41, a whole number that float holds exactly.
  EXPECT_FLOAT_EQ(fl::faceScaleDistance(points.data()), 41.0f);
  fl::normalizeByFaceScale(points.data(), 478);
  // Exact equality requires a true division; multiplying by a rounded 1 / 41 could differ in the
  // last bit.
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x, before[i].x / 41.0f) << i;
    EXPECT_EQ(points[i].y, before[i].y / 41.0f) << i;
    EXPECT_EQ(points[i].z, before[i].z / 41.0f) << i;
  }
  EXPECT_NEAR(fl::faceScaleDistance(points.data()), 1.0f, 1e-6f);
}

TEST(FaceNormalization, ZeroDistanceGivesIeeeResults) {
  std::vector<fl::Point3> points = faceWithReferences({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  points[5] = {3.0f, -2.0f, 0.0f};
  fl::normalizeByFaceScale(points.data(), 478);
  // 3 / 0 gives infinity, -2 / 0 negative infinity and 0 / 0 NaN, which needs isnan because it
  // never equals itself.
  EXPECT_EQ(points[5].x, INFINITY);
  EXPECT_EQ(points[5].y, -INFINITY);
  EXPECT_TRUE(std::isnan(points[5].z));
}

TEST(FaceNormalization, LeavesArraysWithoutTheReferencePointsAlone) {
  std::vector<fl::Point3> points = faceWithReferences({10.0f, -40.0f, 9.0f}, {-10.0f, -40.0f, 9.0f}, {0, 0, 0});
  const std::vector<fl::Point3> before = points;
  // A count of 400 covers indices 0 to 399, just short of reference point 400, so nothing may be
  // scaled.
  fl::normalizeByFaceScale(points.data(), 400);
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].x, before[i].x) << i;
}

}  // namespace
