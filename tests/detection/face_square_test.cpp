// Square face crops around merged boxes, including boxes at and past the frame's edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "face_square.h"

namespace {

using fl::DetectionBox;
using fl::FaceRect;

// Checks the step from a merged box to an integer square against fixed numbers: ordinary boxes,
// boxes whose values exceed the int32 range, and NaN. The function returns whether it produced a
// square. The first two tests expect true and exact corners, the last expects false and an
// untouched output.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(FaceSquare, WorkedExamples) {
  struct Case {
    const char* name;
    DetectionBox box;
    float cropShift;
    int32_t x, y, side;
  };
  // In the first case the inclusive corners span 100 x 130 pixels; the longer side times 1.2 is
  // 156, and half of that taken from the centre (150, 115) gives (72, 37). The shift is truncated
  // towards zero in both directions: 0.1 adds 15 to y, giving 52, and -0.1 subtracts 15, giving
  // 22. Squares are not clipped to the frame, so negative corners are valid results.
  const Case cases[] = {
      {"even side reaches one further left and up", {100, 50, 199, 179, 0.9f}, 0.0f, 72, 37, 156},
      {"odd side, fractional box", {10.3f, 20.7f, 110.3f, 99.7f, 0.9f}, 0.0f, 0, 0, 121},
      {"negative corner at the frame's top-left", {0, 0, 49, 59, 0.9f}, 0.0f, -11, -6, 72},
      {"past the right and bottom of 640x480; 95.7 truncates", {600.5f, 400.25f, 639, 479, 0.9f}, 0.0f, 573, 393,
       95},
      {"cropShift 0.1 moves down by trunc(15.6)", {100, 50, 199, 179, 0.9f}, 0.1f, 72, 52, 156},
      {"negative cropShift moves up", {100, 50, 199, 179, 0.9f}, -0.1f, 72, 22, 156},
      {"wider than high takes the width", {50, 100, 179, 199, 0.9f}, 0.0f, 37, 72, 156},
      {"equal sides", {0, 0, 99, 99, 0.9f}, 0.0f, -10, -10, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceRect rect{};
    ASSERT_TRUE(fl::faceSquare(c.box, 1.2f, c.cropShift, rect));
    EXPECT_EQ(rect.x, c.x);
    EXPECT_EQ(rect.y, c.y);
    EXPECT_EQ(rect.width, c.side);
    EXPECT_EQ(rect.height, c.side);
    EXPECT_EQ(rect.score, c.box.score);
  }
}

// Far outside any frame the float-to-int steps saturate instead of overflowing.
TEST(FaceSquare, ExtremeBoxesSaturate) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    DetectionBox box;
    int32_t x, y, side;
  };
  // A single point at 1e10 still spans one pixel, so its side is 1.2 truncated to 1, half of that
  // is 0, and the corner stays at the limit. For the huge box centre and side both stop at kMax,
  // which puts the corner at 2147483647 - 1073741823 = 1073741824.
  const Case cases[] = {
      {"far right and down", {1e10f, 1e10f, 1e10f, 1e10f, 0.8f}, kMax, kMax, 1},
      {"far left and up", {-1e10f, -1e10f, -1e10f, -1e10f, 0.8f}, kMin, kMin, 1},
      {"huge box", {0, 0, 1e10f, 1e10f, 0.8f}, kMax - kMax / 2, kMax - kMax / 2, kMax},
      {"infinite extent", {0, 0, inf, inf, 0.8f}, kMax - kMax / 2, kMax - kMax / 2, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceRect rect{};
    ASSERT_TRUE(fl::faceSquare(c.box, 1.2f, 0.0f, rect));
    EXPECT_EQ(rect.x, c.x);
    EXPECT_EQ(rect.y, c.y);
    EXPECT_EQ(rect.width, c.side);
    EXPECT_EQ(rect.height, c.side);
  }
}

TEST(FaceSquare, NanGivesNoRectangle) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const DetectionBox boxes[] = {
      {nan, 0, 10, 10, 0.8f}, {0, nan, 10, 10, 0.8f}, {0, 0, nan, 10, 0.8f},
      {0, 0, 10, nan, 0.8f},  {-inf, 0, inf, 10, 0.8f},  // centre inf - inf
  };
  for (const DetectionBox& box : boxes) {
    // Filled with recognisable values to show that a refused box leaves the caller's rectangle as
    // it was.
    FaceRect rect{1, 2, 3, 3, 0.5f};
    EXPECT_FALSE(fl::faceSquare(box, 1.2f, 0.0f, rect));
    EXPECT_EQ(rect.x, 1);
    EXPECT_EQ(rect.width, 3);
  }
  FaceRect rect{};
  // The box is fine here; a NaN in the scale or the shift alone is enough for a refusal.
  EXPECT_FALSE(fl::faceSquare({0, 0, 10, 10, 0.8f}, nan, 0.0f, rect));
  EXPECT_FALSE(fl::faceSquare({0, 0, 10, 10, 0.8f}, 1.2f, nan, rect));
}

}  // namespace
