/*
 * Checks how a face square is cut out of a frame, both where it fits and where it reaches past the
 * edges. A frame whose pixels encode their own position lets each crop pixel be traced back to its
 * source. The parameterised test covers squares that overlap, surround or miss the frame, and a
 * separate test covers sizes and positions too extreme to crop.
 */
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>

#include "face_crop.h"

namespace {

// 40 x 30 frame whose every pixel tells its own position.
cv::Mat positionFrame() {
  // cv::Mat takes rows before columns. The + 1 keeps each channel above zero, so no frame pixel
  // can pass for padding.
  cv::Mat frame(30, 40, CV_8UC3);
  for (int r = 0; r < frame.rows; ++r) {
    for (int c = 0; c < frame.cols; ++c) frame.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(c + 1), uchar(r + 1), 200);
  }
  return frame;
}

struct SquareCase {
  const char* name;
  fl::FaceRect square;
};

std::ostream& operator<<(std::ostream& out, const SquareCase& square) { return out << square.name; }

class FaceCrop : public ::testing::TestWithParam<SquareCase> {};

// Pixel (r, c) of the crop is frame pixel (y + r, x + c) where that exists and zero elsewhere.
TEST_P(FaceCrop, HoldsTheSquareWithZerosOutsideTheFrame) {
  const cv::Mat frame = positionFrame();
  const fl::FaceRect square = GetParam().square;
  const cv::Mat crop = fl::cropFaceSquare(frame, square);
  ASSERT_EQ(crop.cols, square.width);
  ASSERT_EQ(crop.rows, square.height);
  ASSERT_EQ(crop.type(), frame.type());
  const bool inside = square.x >= 0 && square.y >= 0 && square.x + square.width <= frame.cols &&
                      square.y + square.height <= frame.rows;
  // Inside the frame the crop is a view, not a copy.
  EXPECT_EQ(crop.datastart == frame.datastart, inside);
  for (int r = 0; r < crop.rows; ++r) {
    for (int c = 0; c < crop.cols; ++c) {
      // For PastLeft, x is -7: crop columns 0 to 6 must be zero and column 7 holds frame column 0.
      const int fr = square.y + r;
      const int fc = square.x + c;
      const bool inFrame = fr >= 0 && fc >= 0 && fr < frame.rows && fc < frame.cols;
      const cv::Vec3b expected = inFrame ? frame.at<cv::Vec3b>(fr, fc) : cv::Vec3b(0, 0, 0);
      ASSERT_EQ(crop.at<cv::Vec3b>(r, c), expected) << "crop pixel " << r << "," << c;
    }
  }
}

// WholeHeight ends exactly on the bottom edge (0 + 30 = 30) and still counts as inside. PastRight
// starts at 31, so it has 9 real columns and 11 of zeros.
INSTANTIATE_TEST_SUITE_P(
    Squares, FaceCrop,
    ::testing::Values(SquareCase{"Inside", {5, 3, 20, 20, 0.9f}}, SquareCase{"WholeHeight", {0, 0, 30, 30, 0.9f}},
                      SquareCase{"PastLeft", {-7, 4, 20, 20, 0.9f}}, SquareCase{"PastRight", {31, 4, 20, 20, 0.9f}},
                      SquareCase{"PastTop", {10, -9, 20, 20, 0.9f}}, SquareCase{"PastBottom", {10, 22, 20, 20, 0.9f}},
                      SquareCase{"PastTopLeftCorner", {-6, -11, 18, 18, 0.9f}},
                      SquareCase{"PastAllEdges", {-3, -5, 46, 46, 0.9f}},
                      SquareCase{"WhollyOutside", {45, 35, 8, 8, 0.9f}}),
    [](const ::testing::TestParamInfo<SquareCase>& info) { return std::string(info.param.name); });

TEST(FaceCropRefuses, DegenerateAndUnboundedSquares) {
  const cv::Mat frame = positionFrame();
  const fl::FaceRect refused[] = {
      {5, 5, 0, 0, 0.9f},        {5, 5, -4, -4, 0.9f},       {5, 5, 100000, 100000, 0.9f},
      {-2147483647, 0, 20, 20, 0.9f}, {0, 2147483600, 20, 20, 0.9f}, {0, 0, 2147483647, 2147483647, 0.9f},
  };
  for (const fl::FaceRect& square : refused) {
    const cv::Mat crop = fl::cropFaceSquare(frame, square);
    // A square far off the frame may be answered with zeros, never with a read outside it.
    if (!crop.empty()) {
      // countNonZero accepts one channel only, so reshape(1) spreads the three channels into
      // separate columns. A single leaked frame pixel would make the count positive.
      EXPECT_EQ(cv::countNonZero(crop.reshape(1)), 0) << square.x << "," << square.y << "," << square.width;
    }
    // Squares without a positive size, or with a huge one, must give an empty crop. The two
    // 20-pixel squares far away may give either an empty crop or zeros.
    if (square.width <= 0 || square.width > 1000) {
      EXPECT_TRUE(crop.empty()) << square.x << "," << square.y << "," << square.width;
    }
  }
}

}  // namespace
