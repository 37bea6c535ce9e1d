// Gathering the nine region groups: exact copies of the named points, nothing written beyond a group.
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "face_landmarker.h"

namespace {

using fl::Point3;

// Tests gatherRegions by comparing bits instead of float values. Groups owns nine output buffers,
// longer than their groups need and filled with a guard pattern; gather passes them to the
// landmarker, and the tests compare them with the source points or with one another. Two tests use
// numberedPoints, whose values tell the points apart, and the last uses special bit patterns to
// check that the copy changes no bit.
uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

// Copies the bits and converts nothing: 0x7f800000 becomes infinity, where a cast would give
// 2139095040.
float fromBits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof(v));
  return v;
}

// Comparing as floats would not do: a NaN never equals itself, and 0.0 equals -0.0.
bool sameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof(Point3)) == 0; }

// The nine groups, each with a guard area behind it that must stay untouched.
struct Groups {
  static constexpr int kGuard = 4;
  static constexpr uint32_t kGuardBits = 0xdeadbeef;
  std::vector<Point3> contour, leftBrow, rightBrow, leftEye, rightEye, leftEyeArea, rightEyeArea, nose,
      lips;

  Groups() {
    const float g = fromBits(kGuardBits);
    // Fills the group's own positions as well as the guard, so a position that gatherRegions
    // leaves out keeps the guard bits and fails the comparison.
    for (auto [v, n] : sized()) v->assign(n + kGuard, Point3{g, g, g});
  }
  std::vector<std::pair<std::vector<Point3>*, int>> sized() {
    return {{&contour, fl::kContourCount},         {&leftBrow, fl::kLeftBrowCount},
            {&rightBrow, fl::kRightBrowCount},     {&leftEye, fl::kLeftEyeCount},
            {&rightEye, fl::kRightEyeCount},       {&leftEyeArea, fl::kLeftEyeAreaCount},
            {&rightEyeArea, fl::kRightEyeAreaCount}, {&nose, fl::kNoseCount},
            {&lips, fl::kLipsCount}};
  }
  // The nine pointers have one type, so a swapped pair would still compile; their order must match
  // the parameters of gatherRegions.
  void gather(const fl::FaceLandmarker& lm, const Point3* points) {
    lm.gatherRegions(points, contour.data(), leftBrow.data(), rightBrow.data(), leftEye.data(),
                     rightEye.data(), leftEyeArea.data(), rightEyeArea.data(), nose.data(), lips.data());
  }
};

std::vector<Point3> numberedPoints() {
  std::vector<Point3> p(478);
  // Each point has its own x, and float holds these whole and half values exactly: point 5 is (5,
  // 1005, -2.5).
  for (int i = 0; i < 478; ++i) p[i] = {static_cast<float>(i), 1000.0f + i, -0.5f * i};
  return p;
}

TEST(RegionGroups, GroupsHoldTheirTablesPointsAndNothingBeyond) {
  fl::FaceLandmarker lm(1);
  const std::vector<Point3> points = numberedPoints();
  Groups g;
  g.gather(lm, points.data());

  const std::vector<std::pair<const std::vector<Point3>*, std::vector<int32_t>>> expected = {
      {&g.contour, {lm.contourIndices.begin(), lm.contourIndices.end()}},
      {&g.leftBrow, {lm.leftBrowIndices.begin(), lm.leftBrowIndices.end()}},
      {&g.rightBrow, {lm.rightBrowIndices.begin(), lm.rightBrowIndices.end()}},
      {&g.leftEye, {lm.leftEyeIndices.begin(), lm.leftEyeIndices.end()}},
      {&g.rightEye, {lm.rightEyeIndices.begin(), lm.rightEyeIndices.end()}},
      {&g.leftEyeArea, {lm.leftEyeAreaIndices.begin(), lm.leftEyeAreaIndices.end()}},
      {&g.rightEyeArea, {lm.rightEyeAreaIndices.begin(), lm.rightEyeAreaIndices.end()}},
      {&g.nose, {lm.noseIndices.begin(), lm.noseIndices.end()}},
      {&g.lips, {lm.lipsIndices.begin(), lm.lipsIndices.end()}},
  };
  for (size_t group = 0; group < expected.size(); ++group) {
    const auto& [out, table] = expected[group];
    ASSERT_EQ(out->size(), table.size() + Groups::kGuard);
    for (size_t k = 0; k < table.size(); ++k) {
      EXPECT_TRUE(sameBits((*out)[k], points[table[k]])) << "group " << group << " position " << k;
    }
    for (size_t k = table.size(); k < out->size(); ++k) {
      // The x of a source point lies between 0 and 477, so a point copied past the end can't match
      // the guard bits.
      EXPECT_EQ(bitsOf((*out)[k].x), Groups::kGuardBits) << "group " << group << " written at " << k;
    }
  }

  // Fixed point numbers, because the loop above takes its expected indices from the landmarker
  // itself and would follow a wrong table.
  EXPECT_TRUE(sameBits(g.lips[5], points[0]));
  EXPECT_TRUE(sameBits(g.contour[0], points[162]));
  EXPECT_TRUE(sameBits(g.leftEye[16], points[468]));
  EXPECT_TRUE(sameBits(g.rightEye[16], points[473]));
}

TEST(RegionGroups, EyeAreasAreBrowThenEyeElementByElement) {
  fl::FaceLandmarker lm(1);
  const std::vector<Point3> points = numberedPoints();
  Groups g;
  g.gather(lm, points.data());
  for (int k = 0; k < 9; ++k) {
    EXPECT_TRUE(sameBits(g.leftEyeArea[k], g.leftBrow[k])) << k;
    EXPECT_TRUE(sameBits(g.rightEyeArea[k], g.rightBrow[k])) << k;
  }
  for (int k = 0; k < 21; ++k) {
    // The eye part starts behind the 9 brow points and fills positions 9 to 29.
    EXPECT_TRUE(sameBits(g.leftEyeArea[9 + k], g.leftEye[k])) << k;
    EXPECT_TRUE(sameBits(g.rightEyeArea[9 + k], g.rightEye[k])) << k;
  }
}

// Non-finite and unusual values pass through as they are: quiet and signalling NaNs with payloads,
// both infinities, negative zero and subnormals.
TEST(RegionGroups, EveryBitPatternIsCopiedUnchanged) {
  const uint32_t patterns[] = {0x7fc00000, 0xffc00001, 0x7fa00001, 0xff800123, 0x7f800000,
                               0xff800000, 0x80000000, 0x00000001, 0x807fffff, 0x7f7fffff};
  constexpr int kPatterns = sizeof(patterns) / sizeof(patterns[0]);
  fl::FaceLandmarker lm(1);
  std::vector<Point3> points(478);
  for (int i = 0; i < 478; ++i) {
    // The offsets 3 and 7 give a point three different patterns: point 0 gets 0x7fc00000,
    // 0xff800123 and 0x00000001. The patterns repeat after ten points, so telling points apart is
    // left to numberedPoints.
    points[i] = {fromBits(patterns[i % kPatterns]), fromBits(patterns[(i + 3) % kPatterns]),
                 fromBits(patterns[(i + 7) % kPatterns])};
  }
  const std::vector<Point3> before = points;
  Groups g;
  g.gather(lm, points.data());
  for (int k = 0; k < fl::kLipsCount; ++k) EXPECT_TRUE(sameBits(g.lips[k], points[lm.lipsIndices[k]])) << k;
  for (int k = 0; k < fl::kLeftEyeAreaCount; ++k) {
    EXPECT_TRUE(sameBits(g.leftEyeArea[k], points[lm.leftEyeAreaIndices[k]])) << k;
    EXPECT_TRUE(sameBits(g.rightEyeArea[k], points[lm.rightEyeAreaIndices[k]])) << k;
  }
  for (int k = 0; k < fl::kContourCount; ++k) {
    EXPECT_TRUE(sameBits(g.contour[k], points[lm.contourIndices[k]])) << k;
  }
  for (int k = 0; k < fl::kNoseCount; ++k) EXPECT_TRUE(sameBits(g.nose[k], points[lm.noseIndices[k]])) << k;
  // The source must stay unchanged too, compared as bytes because of the NaNs.
  EXPECT_EQ(std::memcmp(points.data(), before.data(), sizeof(Point3) * 478), 0);
}

}  // namespace
