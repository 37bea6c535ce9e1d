// Crop geometry: where a crop is sampled, where its points go back, and the detector's turns.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "affine_warp.h"
#include "quarter_turn.h"
#include "rotated_crop.h"

namespace {

using fl::Point3;
using fl::RotatedCrop;

// A network point on an input pixel lands where the warp sampled that pixel.
TEST(RotatedCrop, SamplingAndPointMappingAgree) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int trial = 0; trial < 50; ++trial) {
    RotatedCrop crop;
    crop.centerX = 500.0f * unit(random);
    crop.centerY = 400.0f * unit(random);
    crop.size = 20.0f + 300.0f * unit(random);
    crop.rotation = 6.3f * unit(random) - 3.15f;
    const fl::AffineMap map = fl::cropSamplingMap(crop, 192);
    for (int u : {0, 17, 96, 191}) {
      for (int v : {0, 50, 191}) {
        Point3 point{static_cast<float>(u), static_cast<float>(v), 2.0f};
        fl::cropPointsToFrame(crop, 192, &point, 1);
        EXPECT_NEAR(map.m[0] * u + map.m[1] * v + map.m[2], point.x, 1e-3);
        EXPECT_NEAR(map.m[3] * u + map.m[4] * v + map.m[5], point.y, 1e-3);
        EXPECT_NEAR(point.z, 2.0f * crop.size / 192.0f, 1e-4);
      }
    }
  }
}

// Points turned about any centre give the same crop turned: same size, centre turned with them.
TEST(RotatedCrop, CropAroundPointsTurnsWithTheFace) {
  std::vector<Point3> face(478);
  std::mt19937 random(8);
  std::normal_distribution<float> spread(0.0f, 30.0f);
  for (Point3& p : face) p = {200.0f + spread(random), 150.0f + 1.3f * spread(random), spread(random)};
  float size = 0.0f;
  const RotatedCrop upright = fl::cropAroundPoints(face.data(), 478, 0.0f, 1.5f, &size);
  EXPECT_NEAR(upright.size, 1.5f * size, 1e-3f);
  for (float angle : {0.3f, 1.2f, -2.5f}) {
    std::vector<Point3> turned = face;
    const float c = std::cos(angle), s = std::sin(angle);
    for (Point3& p : turned) {
      const float x = p.x - 50.0f, y = p.y - 70.0f;
      p.x = 50.0f + c * x - s * y;
      p.y = 70.0f + s * x + c * y;
    }
    const RotatedCrop crop = fl::cropAroundPoints(turned.data(), 478, angle, 1.5f);
    EXPECT_NEAR(crop.size, upright.size, 1e-2f);
    const float x = upright.centerX - 50.0f, y = upright.centerY - 70.0f;
    EXPECT_NEAR(crop.centerX, 50.0f + c * x - s * y, 1e-2f);
    EXPECT_NEAR(crop.centerY, 70.0f + s * x + c * y, 1e-2f);
    EXPECT_FLOAT_EQ(crop.rotation, angle);
  }
}

// Sampled without scaling, each quarter turn is exactly cv::rotate's picture; a box found in the
// turned picture goes back onto the same pixels of the frame.
TEST(QuarterTurn, SamplesTheTurnedPictureAndMapsBoxesBack) {
  cv::Mat frame(37, 52, CV_8UC3);
  cv::randu(frame, 0, 255);
  const int codes[4] = {-1, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
  const fl::PixelSource source = fl::makePixelSource(frame.data, frame.cols, frame.rows,
                                                     static_cast<int64_t>(frame.step[0]), fl::PixelLayout::RGB,
                                                     fl::RowOrder::TopDown);
  for (int quarters = 0; quarters < 4; ++quarters) {
    const fl::QuarterTurn turn = fl::quarterTurn(frame.cols, frame.rows, quarters);
    cv::Mat expected = frame.clone();
    if (quarters > 0) cv::rotate(frame, expected, codes[quarters]);
    ASSERT_EQ(turn.width, expected.cols);
    ASSERT_EQ(turn.height, expected.rows);
    cv::Mat got(turn.height, turn.width, CV_8UC3);
    fl::warpAffineToRgb(source, fl::turnedSamplingMap(turn, turn.width, turn.height), got.data, turn.width,
                        turn.height, 0);
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << quarters;

    // Pixels [10, 20) x [5, 30) of the turned picture, as a box of continuous extents.
    const fl::DetectionBox box{10.0f, 5.0f, 20.0f, 30.0f, 0.9f};
    const fl::DetectionBox back = fl::turnedBoxToFrame(turn, box);
    const cv::Rect region(static_cast<int>(back.x1), static_cast<int>(back.y1), static_cast<int>(back.x2 - back.x1),
                          static_cast<int>(back.y2 - back.y1));
    cv::Mat regionTurned = frame(region).clone();
    if (quarters > 0) cv::rotate(frame(region), regionTurned, codes[quarters]);
    EXPECT_EQ(cv::norm(regionTurned, expected(cv::Rect(10, 5, 10, 25)), cv::NORM_INF), 0.0) << quarters;
    EXPECT_EQ(back.score, box.score);
    // An upright face in the turned picture has its eye line along the turned x axis.
    EXPECT_NEAR(turn.faceRotation, quarters == 0 ? 0.0 : quarters == 1 ? -M_PI / 2 : quarters == 2 ? M_PI : M_PI / 2,
                1e-6);
  }
}

}  // namespace
