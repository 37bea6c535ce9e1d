#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "face_crop.h"

namespace {

// 40 x 30 turned frame whose every pixel tells its own position: host pixel (29-r, 39-c) holds
// red c+1, green r+1, blue 200 of turned pixel (r, c).
std::vector<uint8_t> positionFrame() {
  std::vector<uint8_t> host(40 * 30 * 4);
  for (int r = 0; r < 30; ++r) {
    for (int c = 0; c < 40; ++c) {
      uint8_t* pixel = &host[(size_t(29 - r) * 40 + size_t(39 - c)) * 4];
      pixel[2] = uint8_t(c + 1);
      pixel[1] = uint8_t(r + 1);
      pixel[0] = 200;
      pixel[3] = 77;
    }
  }
  return host;
}

struct SquareCase {
  const char* name;
  fl::FaceRect square;
};

std::ostream& operator<<(std::ostream& out, const SquareCase& square) { return out << square.name; }

class FaceCrop : public ::testing::TestWithParam<SquareCase> {};

// Sampled at its own size, pixel (r, c) of the square is frame pixel (y + r, x + c) where that
// exists and zero elsewhere.
TEST_P(FaceCrop, HoldsTheSquareWithZerosOutsideTheFrame) {
  const std::vector<uint8_t> host = positionFrame();
  const fl::PixelSource frame = fl::turnedBgraFrame(host.data(), 40, 30);
  const fl::FaceRect square = GetParam().square;
  fl::RegionResize sampler;
  std::vector<uint8_t> crop(size_t(square.width) * square.width * 3, 0xEE);
  ASSERT_TRUE(fl::sampleFaceSquare(sampler, frame, square, square.width, crop.data()));
  for (int r = 0; r < square.height; ++r) {
    for (int c = 0; c < square.width; ++c) {
      const int fr = square.y + r;
      const int fc = square.x + c;
      const bool inFrame = fr >= 0 && fc >= 0 && fr < 30 && fc < 40;
      const uint8_t* pixel = &crop[(size_t(r) * square.width + c) * 3];
      ASSERT_EQ(pixel[0], inFrame ? fc + 1 : 0) << "crop pixel " << r << "," << c;
      ASSERT_EQ(pixel[1], inFrame ? fr + 1 : 0) << "crop pixel " << r << "," << c;
      ASSERT_EQ(pixel[2], inFrame ? 200 : 0) << "crop pixel " << r << "," << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Squares, FaceCrop,
    ::testing::Values(SquareCase{"Inside", {5, 3, 20, 20, 0.9f}}, SquareCase{"WholeHeight", {0, 0, 30, 30, 0.9f}},
                      SquareCase{"PastLeft", {-7, 4, 20, 20, 0.9f}}, SquareCase{"PastRight", {31, 4, 20, 20, 0.9f}},
                      SquareCase{"PastTop", {10, -9, 20, 20, 0.9f}}, SquareCase{"PastBottom", {10, 22, 20, 20, 0.9f}},
                      SquareCase{"PastTopLeftCorner", {-6, -11, 18, 18, 0.9f}},
                      SquareCase{"PastAllEdges", {-3, -5, 46, 46, 0.9f}},
                      SquareCase{"WhollyOutside", {45, 35, 8, 8, 0.9f}}),
    [](const ::testing::TestParamInfo<SquareCase>& info) { return std::string(info.param.name); });

TEST(FaceCropRefuses, SquaresWithoutArea) {
  const std::vector<uint8_t> host = positionFrame();
  const fl::PixelSource frame = fl::turnedBgraFrame(host.data(), 40, 30);
  const fl::FaceRect refused[] = {{5, 5, 0, 0, 0.9f}, {5, 5, -4, -4, 0.9f}, {5, 5, 0, 20, 0.9f}, {5, 5, 20, -1, 0.9f}};
  fl::RegionResize sampler;
  for (const fl::FaceRect& square : refused) {
    std::vector<uint8_t> crop(192 * 192 * 3, 0xEE);
    EXPECT_FALSE(fl::sampleFaceSquare(sampler, frame, square, 192, crop.data())) << square.width << "x" << square.height;
    EXPECT_EQ(std::count(crop.begin(), crop.end(), 0xEE), long(crop.size()));
  }
}

// The crop does not count on the detector's boxes being clamped to the frame: squares far larger
// than the frame or far outside it, up to the ends of int32, are sampled like any other, reading only
// frame pixels (the sanitizer builds check that). A 40 x 30 frame inside a square of 100000 falls
// between the samples, so those come out black; in a square of 1500 around it some samples hit it.
TEST(FaceCrop, SquaresOfAnySizeAndPlace) {
  const std::vector<uint8_t> host = positionFrame();
  const fl::PixelSource frame = fl::turnedBgraFrame(host.data(), 40, 30);
  fl::RegionResize sampler;
  struct Expectation {
    fl::FaceRect square;
    bool framePixels;  // some samples fall on the frame
  };
  const Expectation cases[] = {
      {{-700, -700, 1500, 1500, 0.9f}, true},         {{-20, -25, 300, 300, 0.9f}, true},
      {{5, 5, 100000, 100000, 0.9f}, false},          {{-50000, -50000, 100000, 100000, 0.9f}, false},
      {{-2147483647 - 1, 0, 20, 20, 0.9f}, false},    {{0, 2147483600, 20, 20, 0.9f}, false},
      {{2147483647, 2147483647, 2147483647, 2147483647, 0.9f}, false},
      {{-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, 0.9f}, false},
      {{0, 0, 2147483647, 2147483647, 0.9f}, false},
  };
  for (const Expectation& c : cases) {
    SCOPED_TRACE(testing::Message() << c.square.x << "," << c.square.y << " " << c.square.width);
    std::vector<uint8_t> crop(192 * 192 * 3, 0xEE);
    ASSERT_TRUE(fl::sampleFaceSquare(sampler, frame, c.square, 192, crop.data()));
    const long zeros = std::count(crop.begin(), crop.end(), 0);
    if (c.framePixels) {
      EXPECT_LT(zeros, long(crop.size()));
      EXPECT_GT(zeros, long(crop.size()) / 2);
    } else {
      EXPECT_EQ(zeros, long(crop.size()));
    }
  }
}

}  // namespace
