#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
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
  EXPECT_FLOAT_EQ(fl::faceScaleDistance(points.data()), 41.0f);
  fl::normalizeByFaceScale(points.data(), 478);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x, before[i].x / 41.0f) << i;
    EXPECT_EQ(points[i].y, before[i].y / 41.0f) << i;
    EXPECT_EQ(points[i].z, before[i].z / 41.0f) << i;
  }
  EXPECT_NEAR(fl::faceScaleDistance(points.data()), 1.0f, 1e-6f);
}

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The face-size distance step by step in the precision each step is defined in: float midpoints
// and centroid, the offset between them in double from those floats, the length in double rounded
// once to float. Volatile floats keep every float step a float.
float referenceDistance(const std::vector<fl::Point3>& p) {
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    auto at = [&](int index) {
      const fl::Point3& point = p[static_cast<size_t>(index)];
      return axis == 0 ? point.x : axis == 1 ? point.y : point.z;
    };
    volatile float rightSum = at(338) + at(297);
    volatile float right = rightSum * 0.5f;
    volatile float leftSum = at(109) + at(67);
    volatile float left = leftSum * 0.5f;
    volatile float chinPair = at(400) + at(377);
    volatile float chinSum = chinPair + at(378);
    volatile float chin = chinSum / 3.0f;
    const double t = (static_cast<double>(right) + static_cast<double>(left)) * 0.5 - static_cast<double>(chin);
    sum = axis == 0 ? t * t : sum + t * t;
  }
  return static_cast<float>(std::sqrt(sum));
}

// Random faces over several orders of magnitude: a step done in the wrong precision or order
// (offset in float, centroid summed the other way, division in double or by a reciprocal) changes
// the last bit of some coordinate of some face.
TEST(FaceNormalization, MatchesTheDefinedArithmeticBitForBit) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float scales[] = {1e-3f, 0.7f, 191.0f, 3.3e4f};
  for (const float scale : scales) {
    for (int face = 0; face < 500; ++face) {
      std::vector<fl::Point3> points(478);
      for (fl::Point3& p : points) p = {unit(random) * scale, unit(random) * scale, unit(random) * scale * 0.1f};
      const std::vector<fl::Point3> before = points;
      const float distance = referenceDistance(before);
      ASSERT_EQ(bitsOf(fl::faceScaleDistance(before.data())), bitsOf(distance)) << scale << " face " << face;
      fl::normalizeByFaceScale(points.data(), 478);
      for (size_t i = 0; i < points.size(); ++i) {
        volatile float x = before[i].x / distance;
        volatile float y = before[i].y / distance;
        volatile float z = before[i].z / distance;
        ASSERT_EQ(bitsOf(points[i].x), bitsOf(x)) << scale << " face " << face << " point " << i;
        ASSERT_EQ(bitsOf(points[i].y), bitsOf(y)) << scale << " face " << face << " point " << i;
        ASSERT_EQ(bitsOf(points[i].z), bitsOf(z)) << scale << " face " << face << " point " << i;
      }
    }
  }
}

TEST(FaceNormalization, ZeroDistanceGivesIeeeResults) {
  std::vector<fl::Point3> points = faceWithReferences({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  points[5] = {3.0f, -2.0f, 0.0f};
  fl::normalizeByFaceScale(points.data(), 478);
  EXPECT_EQ(points[5].x, INFINITY);
  EXPECT_EQ(points[5].y, -INFINITY);
  EXPECT_TRUE(std::isnan(points[5].z));
}

TEST(FaceNormalization, LeavesArraysWithoutTheReferencePointsAlone) {
  std::vector<fl::Point3> points = faceWithReferences({10.0f, -40.0f, 9.0f}, {-10.0f, -40.0f, 9.0f}, {0, 0, 0});
  const std::vector<fl::Point3> before = points;
  fl::normalizeByFaceScale(points.data(), 400);
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].x, before[i].x) << i;
}

}  // namespace
