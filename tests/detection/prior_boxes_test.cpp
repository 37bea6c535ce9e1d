// The prior table is the contract with the network's row order; values are compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face_detector.h"

namespace {

// Takes the level sizes, strides and priors out of a built detector and checks them in three ways:
// the shape of each level, exact values at chosen rows, and each row against a separate walk over
// the levels. A prior's index is its only link to a network output row, so a changed order would
// pair outputs with the wrong boxes even if all values stayed the same. Centres and sizes are
// fractions of the 320 x 240 input.
struct PriorTable {
  std::vector<std::vector<float>> featureMapSizes;
  std::vector<std::vector<float>> axisStrides;
  std::vector<fl::PriorBox> priors;
};

// The table as the detector builds it from its own configuration.
PriorTable detectorPriors() {
  // Static, so the tests in this program share one network load; each call returns copies of the
  // tables.
  static const fl::FaceDetector detector(1, 0.7f, 0.3f);
  // EXPECT rather than ASSERT, because ASSERT expands to a bare return, which does not compile in
  // a function returning a value.
  EXPECT_EQ(detector.priorCount, static_cast<int32_t>(detector.priors.size()));
  return {detector.featureMapSizes, detector.axisStrides, detector.priors};
}

TEST(PriorBoxes, LevelSizesAreRoundedUpAndTableHas4420Rows) {
  const PriorTable t = detectorPriors();
  ASSERT_EQ(t.featureMapSizes.size(), 2u);
  EXPECT_EQ(t.featureMapSizes[0], (std::vector<float>{40, 20, 10, 5}));
  EXPECT_EQ(t.featureMapSizes[1], (std::vector<float>{30, 15, 8, 4}));  // 7.5 and 3.75 round up
  ASSERT_EQ(t.axisStrides.size(), 2u);
  for (const auto& axis : t.axisStrides) EXPECT_EQ(axis, (std::vector<float>{8, 16, 32, 64}));
  EXPECT_EQ(t.priors.size(), 4420u);
}

TEST(PriorBoxes, SamplePriorsMatchBitForBit) {
  struct Sample {
    size_t index;
    float cx, cy, w, h;
  };
  // The rows sit where the order could slip. Row 3 is the second column, after three sizes per
  // cell; 120 = 40 x 3 starts the second grid row; 3600 and 4360 start new levels; 4359 and 4419
  // end one. Row 0 is centred at 0.5 x 8 / 320 = 0.0125.
  const Sample samples[] = {
      {0, 0.0125f, 0.016666668f, 0.03125f, 0.041666668f},
      {3, 0.0375f, 0.016666668f, 0.03125f, 0.041666668f},
      {120, 0.0125f, 0.05f, 0.03125f, 0.041666668f},
      {3600, 0.025f, 0.033333335f, 0.1f, 0.13333334f},
      {4359, 0.95f, 1.0f, 0.3f, 0.4f},
      {4360, 0.1f, 0.13333334f, 0.4f, 0.53333336f},
      {4419, 0.9f, 0.93333334f, 0.8f, 1.0f},
  };
  const PriorTable t = detectorPriors();
  ASSERT_EQ(t.priors.size(), 4420u);
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.index);
    const fl::PriorBox& p = t.priors[s.index];
    EXPECT_EQ(p.centerX, s.cx);
    EXPECT_EQ(p.centerY, s.cy);
    EXPECT_EQ(p.width, s.w);
    EXPECT_EQ(p.height, s.h);
  }
}

// Walks the level/row/column/size order independently of the builder and checks every row.
TEST(PriorBoxes, EveryRowFollowsLevelRowColumnSizeOrder) {
  struct Level {
    int columns, rows, stride;
    std::vector<int> sizes;
    size_t first;
  };
  // Each first row adds up the levels before it: 40 x 30 x 3 = 3600, plus 20 x 15 x 2 = 4200, plus
  // 10 x 8 x 2 = 4360. The last level adds 60 and ends the table at 4420.
  const Level levels[] = {{40, 30, 8, {10, 16, 24}, 0},
                          {20, 15, 16, {32, 48}, 3600},
                          {10, 8, 32, {64, 96}, 4200},
                          {5, 4, 64, {128, 192, 256}, 4360}};
  const PriorTable t = detectorPriors();
  ASSERT_EQ(t.priors.size(), 4420u);
  size_t clampedHeights = 0;
  for (const Level& level : levels) {
    for (int j = 0; j < level.rows; ++j) {
      for (int i = 0; i < level.columns; ++i) {
        for (size_t s = 0; s < level.sizes.size(); ++s) {
          // Sizes vary fastest, then columns, then rows. On the second level, row 1, column 2,
          // size 1 is 3600 + (20 + 2) x 2 + 1 = 3645.
          const size_t index = level.first + (size_t(j) * level.columns + i) * level.sizes.size() + s;
          const fl::PriorBox& p = t.priors[index];
          const double size = level.sizes[s];
          ASSERT_NEAR(p.centerX, std::min(1.0, (i + 0.5) * level.stride / 320.0), 1e-6) << index;
          ASSERT_NEAR(p.centerY, std::min(1.0, (j + 0.5) * level.stride / 240.0), 1e-6) << index;
          ASSERT_NEAR(p.width, size / 320.0, 1e-6) << index;
          if (level.sizes[s] == 256) {
            ASSERT_EQ(p.height, 1.0f) << index;  // 256 / 240 before the clamp
            ASSERT_EQ(p.width, 0.8f) << index;
            ++clampedHeights;
          } else {
            ASSERT_NEAR(p.height, size / 240.0, 1e-6) << index;
            ASSERT_LT(p.height, 1.0f) << index;
          }
        }
      }
    }
  }
  // One 256 prior in each of the 5 x 4 cells of the last level.
  EXPECT_EQ(clampedHeights, 20u);
}

}  // namespace
