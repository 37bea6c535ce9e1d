// The sampler against OpenCV's turn, reorder, zero padding and bilinear resize, on random pixels:
// every size class whose arithmetic differs (up- and downscaling, exact halving, one-pixel and
// one-row sources, extreme aspect ratios) and regions past every edge.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "opencv_inputs.h"
#include "turned_resize.h"

namespace {

// One comparison: a host frame size, a region in the coordinates of the turned frame, and the
// output size. left and top may be negative or lie beyond the frame, which is how the cases reach
// the zero padding.
struct Case {
  int frameWidth, frameHeight;
  int64_t left, top;
  int regionWidth, regionHeight;  // 0: the whole frame
  int outWidth, outHeight;
};

// Used in the failure message below, and by GoogleTest to print a failing parameter. A whole-frame
// case prints its region as 0x0, as written in the table.
std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.frameWidth << "x" << c.frameHeight << " region " << c.left << "," << c.top << " "
             << c.regionWidth << "x" << c.regionHeight << " -> " << c.outWidth << "x" << c.outHeight;
}

// The seed alone decides the pixels, so a failing case can be repeated. The upper bound 256 is
// exclusive, giving bytes 0 to 255 in all four channels, the fourth included.
cv::Mat randomFrame(int width, int height, uint64_t seed) {
  cv::Mat bgra(height, width, CV_8UC4);
  cv::RNG rng(seed);
  rng.fill(bgra, cv::RNG::UNIFORM, 0, 256);
  return bgra;
}

// Index of the first differing byte, or -1.
long firstDifference(const std::vector<uint8_t>& sampled, const cv::Mat& expected) {
  const size_t size = expected.total() * expected.elemSize();
  // A wrong size counts as a difference at byte 0, so it can't pass as -1. The flat index below
  // also needs rows without gaps between them.
  if (sampled.size() != size || !expected.isContinuous()) return 0;
  for (size_t i = 0; i < size; ++i) {
    if (sampled[i] != expected.data[i]) return static_cast<long>(i);
  }
  return -1;
}

// Builds the expected image with OpenCV and the sampled one straight from the host pixels, then
// compares them byte by byte. It returns void because ASSERT_TRUE needs that; a failed assertion
// leaves only this helper, not the calling test.
void expectSameAsOpenCv(const Case& c, uint64_t seed) {
  const cv::Mat bgra = randomFrame(c.frameWidth, c.frameHeight, seed);
  const int regionWidth = c.regionWidth > 0 ? c.regionWidth : c.frameWidth;
  const int regionHeight = c.regionHeight > 0 ? c.regionHeight : c.frameHeight;
  // The turn comes before the cut, so left and top count from the corner of the turned frame, not
  // of the host's.
  const cv::Mat expected = fltest::bilinear(
      fltest::paddedRegion(fltest::turnedRgbFrame(bgra), c.left, c.top, regionWidth, regionHeight), c.outWidth,
      c.outHeight);
  fl::TurnedResize sampler;
  // Prefilled with a nonzero value so that output bytes the sampler leaves unwritten show up, even
  // where zero padding is expected.
  std::vector<uint8_t> sampled(static_cast<size_t>(c.outWidth) * c.outHeight * 3, 0xAB);
  ASSERT_TRUE(sampler.sample({bgra.data, c.frameWidth, c.frameHeight}, {c.left, c.top, regionWidth, regionHeight},
                             c.outWidth, c.outHeight, sampled.data()));
  const long at = firstDifference(sampled, expected);
  // The message is evaluated only on failure, so an index of -1 is never used. With 320 output
  // pixels a row has 960 bytes: byte 1000 is row 1, column 40 / 3 = 13.
  EXPECT_EQ(at, -1) << c << ": byte " << at << " (row " << at / (c.outWidth * 3) << ", column "
                    << at % (c.outWidth * 3) / 3 << ") is " << int(sampled[size_t(at)]) << ", OpenCV gives "
                    << int(expected.data[at]);
}

class TurnedResizeMatchesOpenCv : public ::testing::TestWithParam<Case> {};

TEST_P(TurnedResizeMatchesOpenCv, ByteForByte) { expectSameAsOpenCv(GetParam(), 17); }

// Zero region sizes select the whole frame. 640x480 is exactly twice the output on both axes;
// 641x481 and 639x479 sit just either side of it, and 640x481 keeps the factor 2 across only.
INSTANTIATE_TEST_SUITE_P(
    DetectorInput, TurnedResizeMatchesOpenCv,
    ::testing::Values(Case{640, 480, 0, 0, 0, 0, 320, 240},     // exact halving: a 2 x 2 mean
                      Case{1280, 720, 0, 0, 0, 0, 320, 240}, Case{1920, 1080, 0, 0, 0, 0, 320, 240},
                      Case{641, 481, 0, 0, 0, 0, 320, 240}, Case{639, 479, 0, 0, 0, 0, 320, 240},
                      Case{640, 481, 0, 0, 0, 0, 320, 240},      // halving on one axis only
                      Case{320, 240, 0, 0, 0, 0, 320, 240}, Case{321, 239, 0, 0, 0, 0, 320, 240},
                      Case{160, 120, 0, 0, 0, 0, 320, 240}, Case{33, 17, 0, 0, 0, 0, 320, 240},
                      Case{1, 1, 0, 0, 0, 0, 320, 240}, Case{2, 2, 0, 0, 0, 0, 320, 240},
                      Case{5, 1, 0, 0, 0, 0, 320, 240}, Case{1, 5, 0, 0, 0, 0, 320, 240},
                      Case{4000, 100, 0, 0, 0, 0, 320, 240}, Case{100, 4000, 0, 0, 0, 0, 320, 240},
                      Case{2, 2000, 0, 0, 0, 0, 320, 240}, Case{480, 640, 0, 0, 0, 0, 320, 240},
                      Case{997, 613, 0, 0, 0, 0, 320, 240}));

// Side 384 is exactly twice 192, with 383 and 385 as its neighbours; 192 keeps the size and 96
// doubles it.
INSTANTIATE_TEST_SUITE_P(
    FaceSquare, TurnedResizeMatchesOpenCv,
    ::testing::Values(Case{500, 400, 40, 30, 233, 233, 192, 192}, Case{500, 400, 40, 30, 384, 384, 192, 192},
                      Case{500, 400, 40, 30, 192, 192, 192, 192}, Case{500, 400, 40, 30, 96, 96, 192, 192},
                      Case{500, 400, 40, 30, 383, 383, 192, 192}, Case{500, 400, 40, 30, 385, 385, 192, 192},
                      Case{500, 400, -90, 100, 200, 200, 192, 192},    // past the left edge
                      Case{500, 400, 390, 100, 200, 200, 192, 192},    // past the right edge
                      Case{500, 400, 100, -70, 200, 200, 192, 192},    // past the top
                      Case{500, 400, 100, 310, 200, 200, 192, 192},    // past the bottom
                      Case{500, 400, -50, -60, 150, 150, 192, 192},    // past the top left corner
                      Case{500, 400, 420, -60, 150, 150, 192, 192},    // past the top right corner
                      Case{500, 400, -50, 330, 150, 150, 192, 192},    // past the bottom left corner
                      Case{500, 400, 420, 330, 150, 150, 192, 192},    // past the bottom right corner
                      Case{500, 400, -100, -100, 700, 700, 192, 192},  // past all edges
                      Case{500, 400, -100, -120, 384, 384, 192, 192},  // halving, past two edges
                      Case{500, 400, 600, 500, 50, 50, 192, 192},      // wholly outside
                      Case{40, 30, 5, 3, 1, 1, 192, 192}, Case{40, 30, 5, 3, 2, 2, 192, 192},
                      Case{40, 30, 5, 3, 7, 13, 192, 192},
                      Case{40, 30, -700, -700, 1500, 1500, 192, 192}));  // a square far larger than the frame

// Random frames and regions beyond the table: sizes whose coefficient rounding the table misses.
TEST(TurnedResizeRandom, RegionsOfRandomFramesMatchOpenCv) {
  // The fixed seed repeats the same sequence on every run. An added or reordered draw changes all
  // the cases after it.
  cv::RNG rng(2024);
  for (int i = 0; i < 120; ++i) {
    // Sizes run from 1 to 900, since the upper bound is exclusive; the added 1 keeps out empty
    // frames.
    const int width = 1 + rng.uniform(0, 900), height = 1 + rng.uniform(0, 900);
    if (i % 2 == 0) {
      expectSameAsOpenCv({width, height, 0, 0, 0, 0, 320, 240}, uint64_t(i));
    } else {
      const int side = 1 + rng.uniform(0, 500);
      // At left = -side the square ends just before column 0 and is wholly outside; at the largest
      // value, width - 1, one column still overlaps. The same holds for top.
      const int64_t left = rng.uniform(-side, width), top = rng.uniform(-side, height);
      expectSameAsOpenCv({width, height, left, top, side, side, 192, 192}, uint64_t(i));
    }
    // Stops at the first failing case, as the helper's assertions don't end this loop themselves.
    if (HasFailure()) return;
  }
}

// At its own size the sample is the turned frame itself: pixel (r, c) is bytes 2, 1, 0 of host pixel
// (height-1-r, width-1-c), and byte 3 is never read.
TEST(TurnedResizeIdentity, TurnsByHalfATurnAndTakesBytesTwoOneZero) {
  const int sizes[][2] = {{1, 1}, {2, 2}, {1, 5}, {5, 1}, {3, 4}, {17, 9}};
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // Since 7 is odd, any 256 consecutive bytes are all different, so a swapped channel or a
    // misplaced pixel shows.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> varied = pixels;
    // 255 - v never equals v for a whole number, so every fourth byte really changes while the
    // other three stay.
    for (size_t i = 3; i < varied.size(); i += 4) varied[i] = static_cast<uint8_t>(255 - varied[i]);
    fl::TurnedResize sampler;
    std::vector<uint8_t> image(size_t(width) * height * 3), other(image.size());
    ASSERT_TRUE(sampler.sample({pixels.data(), width, height}, {0, 0, width, height}, width, height, image.data()));
    ASSERT_TRUE(sampler.sample({varied.data(), width, height}, {0, 0, width, height}, width, height, other.data()));
    EXPECT_EQ(image, other) << "byte 3 reached the image";
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        // For a 3x4 frame, output pixel (0, 0) comes from byte (3 * 3 + 2) * 4 = 44, the start of
        // the last host pixel.
        const size_t source = (size_t(height - 1 - r) * width + size_t(width - 1 - c)) * 4;
        const uint8_t* pixel = &image[(size_t(r) * width + c) * 3];
        ASSERT_EQ(pixel[0], pixels[source + 2]) << width << "x" << height << " at " << r << "," << c;
        ASSERT_EQ(pixel[1], pixels[source + 1]) << width << "x" << height << " at " << r << "," << c;
        ASSERT_EQ(pixel[2], pixels[source + 0]) << width << "x" << height << " at " << r << "," << c;
      }
    }
  }
}

TEST(TurnedResizeRefuses, EmptySizesAndMissingPixels) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  uint8_t out[3] = {9, 9, 9};
  fl::TurnedResize sampler;
  // Each of the five calls spoils one argument: null pixels, zero frame width, zero region width,
  // negative region height, zero output width.
  EXPECT_FALSE(sampler.sample({nullptr, 1, 1}, {0, 0, 1, 1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample({pixel, 0, 1}, {0, 0, 1, 1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample({pixel, 1, 1}, {0, 0, 0, 1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample({pixel, 1, 1}, {0, 0, 1, -1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample({pixel, 1, 1}, {0, 0, 1, 1}, 0, 1, out));
  // The refused calls must leave the first output byte as it was.
  EXPECT_EQ(out[0], 9);
  // The same sampler must still work after refusals. A single pixel turns onto itself, so 1, 2, 3,
  // 4 gives 3, 2, 1.
  EXPECT_TRUE(sampler.sample({pixel, 1, 1}, {0, 0, 1, 1}, 1, 1, out));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 1);
}

}  // namespace
