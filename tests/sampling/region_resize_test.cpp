// The sampler against OpenCV's turn, reorder, zero padding and bilinear resize, on random pixels:
// every size class whose arithmetic differs (up- and downscaling, exact halving, one-pixel and
// one-row sources, extreme aspect ratios) and regions past every edge, on each path the processor
// runs; the vector path against the portable one at awkward sizes; every host layout alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv_inputs.h"
#include "pixel_source.h"
#include "region_resize.h"

namespace {

struct Case {
  int frameWidth, frameHeight;
  int64_t left, top;
  int regionWidth, regionHeight;  // 0: the whole frame
  int outWidth, outHeight;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.frameWidth << "x" << c.frameHeight << " region " << c.left << "," << c.top << " "
             << c.regionWidth << "x" << c.regionHeight << " -> " << c.outWidth << "x" << c.outHeight;
}

cv::Mat randomFrame(int width, int height, uint64_t seed) {
  cv::Mat bgra(height, width, CV_8UC4);
  cv::RNG rng(seed);
  rng.fill(bgra, cv::RNG::UNIFORM, 0, 256);
  return bgra;
}

// Index of the first differing byte, or -1.
long firstDifference(const std::vector<uint8_t>& sampled, const cv::Mat& expected) {
  const size_t size = expected.total() * expected.elemSize();
  if (sampled.size() != size || !expected.isContinuous()) return 0;
  for (size_t i = 0; i < size; ++i) {
    if (sampled[i] != expected.data[i]) return static_cast<long>(i);
  }
  return -1;
}

// The portable path, and the vector path where the processor has one.
std::vector<fl::ResizePath> paths() {
  std::vector<fl::ResizePath> all = {fl::ResizePath::Portable};
  if (fl::fastestResizePath() != fl::ResizePath::Portable) all.push_back(fl::fastestResizePath());
  return all;
}

const char* pathName(fl::ResizePath path) { return path == fl::ResizePath::Portable ? "portable" : "AVX2"; }

void expectSameAsOpenCv(const Case& c, uint64_t seed) {
  const cv::Mat bgra = randomFrame(c.frameWidth, c.frameHeight, seed);
  const int regionWidth = c.regionWidth > 0 ? c.regionWidth : c.frameWidth;
  const int regionHeight = c.regionHeight > 0 ? c.regionHeight : c.frameHeight;
  const cv::Mat expected = fltest::bilinear(
      fltest::paddedRegion(fltest::turnedRgbFrame(bgra), c.left, c.top, regionWidth, regionHeight), c.outWidth,
      c.outHeight);
  for (const fl::ResizePath path : paths()) {
    fl::RegionResize sampler(path);
    std::vector<uint8_t> sampled(static_cast<size_t>(c.outWidth) * c.outHeight * 3, 0xAB);
    ASSERT_TRUE(sampler.sample(fl::turnedBgraFrame(bgra.data, c.frameWidth, c.frameHeight),
                               {c.left, c.top, regionWidth, regionHeight}, c.outWidth, c.outHeight, sampled.data()));
    const long at = firstDifference(sampled, expected);
    EXPECT_EQ(at, -1) << c << ", " << pathName(path) << " path: byte " << at << " (row " << at / (c.outWidth * 3)
                      << ", column " << at % (c.outWidth * 3) / 3 << ") is " << int(sampled[size_t(at)])
                      << ", OpenCV gives " << int(expected.data[at]);
  }
}

class RegionResizeMatchesOpenCv : public ::testing::TestWithParam<Case> {};

TEST_P(RegionResizeMatchesOpenCv, ByteForByte) { expectSameAsOpenCv(GetParam(), 17); }

INSTANTIATE_TEST_SUITE_P(
    DetectorInput, RegionResizeMatchesOpenCv,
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

INSTANTIATE_TEST_SUITE_P(
    FaceSquare, RegionResizeMatchesOpenCv,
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
TEST(RegionResizeRandom, RegionsOfRandomFramesMatchOpenCv) {
  cv::RNG rng(2024);
  for (int i = 0; i < 120; ++i) {
    const int width = 1 + rng.uniform(0, 900), height = 1 + rng.uniform(0, 900);
    if (i % 2 == 0) {
      expectSameAsOpenCv({width, height, 0, 0, 0, 0, 320, 240}, uint64_t(i));
    } else {
      const int side = 1 + rng.uniform(0, 500);
      const int64_t left = rng.uniform(-side, width), top = rng.uniform(-side, height);
      expectSameAsOpenCv({width, height, left, top, side, side, 192, 192}, uint64_t(i));
    }
    if (HasFailure()) return;
  }
}

// At its own size the sample is the turned frame itself: pixel (r, c) is bytes 2, 1, 0 of host pixel
// (height-1-r, width-1-c), and byte 3 is never read.
TEST(RegionResizeIdentity, TurnsByHalfATurnAndTakesBytesTwoOneZero) {
  const int sizes[][2] = {{1, 1}, {2, 2}, {1, 5}, {5, 1}, {3, 4}, {17, 9}};
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> varied = pixels;
    for (size_t i = 3; i < varied.size(); i += 4) varied[i] = static_cast<uint8_t>(255 - varied[i]);
    fl::RegionResize sampler;
    std::vector<uint8_t> image(size_t(width) * height * 3), other(image.size());
    ASSERT_TRUE(sampler.sample(fl::turnedBgraFrame(pixels.data(), width, height), {0, 0, width, height}, width, height, image.data()));
    ASSERT_TRUE(sampler.sample(fl::turnedBgraFrame(varied.data(), width, height), {0, 0, width, height}, width, height, other.data()));
    EXPECT_EQ(image, other) << "byte 3 reached the image";
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const size_t source = (size_t(height - 1 - r) * width + size_t(width - 1 - c)) * 4;
        const uint8_t* pixel = &image[(size_t(r) * width + c) * 3];
        ASSERT_EQ(pixel[0], pixels[source + 2]) << width << "x" << height << " at " << r << "," << c;
        ASSERT_EQ(pixel[1], pixels[source + 1]) << width << "x" << height << " at " << r << "," << c;
        ASSERT_EQ(pixel[2], pixels[source + 0]) << width << "x" << height << " at " << r << "," << c;
      }
    }
  }
}

TEST(RegionResizeRefuses, EmptySizesAndMissingPixels) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  uint8_t out[3] = {9, 9, 9};
  fl::RegionResize sampler;
  EXPECT_FALSE(sampler.sample(fl::turnedBgraFrame(nullptr, 1, 1), {0, 0, 1, 1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample(fl::turnedBgraFrame(pixel, 0, 1), {0, 0, 1, 1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample(fl::turnedBgraFrame(pixel, 1, 1), {0, 0, 0, 1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample(fl::turnedBgraFrame(pixel, 1, 1), {0, 0, 1, -1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample(fl::turnedBgraFrame(pixel, 1, 1), {0, 0, 1, 1}, 0, 1, out));
  // Rows longer than the 32-bit column offsets reach: refused before a byte is read (the buffer
  // holds one pixel).
  EXPECT_FALSE(sampler.sample(fl::turnedBgraFrame(pixel, 1 << 29, 1), {0, 0, 1, 1}, 1, 1, out));
  EXPECT_FALSE(sampler.sample(fl::makePixelSource(pixel, 1 << 30, 1, int64_t{3} << 30, fl::PixelLayout::RGB,
                                                  fl::RowOrder::TopDown),
                              {0, 0, 1, 1}, 1, 1, out));
  EXPECT_EQ(out[0], 9);
  EXPECT_TRUE(sampler.sample(fl::turnedBgraFrame(pixel, 1, 1), {0, 0, 1, 1}, 1, 1, out));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 1);
}

// The vector path in whole groups of output pixels with a plain tail, against the portable path:
// output widths on both sides of every group size, frames of one to a few pixels, regions past the
// edges, exact halvings of odd widths, on frames whose fourth byte varies.
TEST(RegionResizePaths, VectorPathWritesThePortableBytesAtAwkwardSizes) {
  if (fl::fastestResizePath() == fl::ResizePath::Portable) GTEST_SKIP() << "this processor runs the portable path only";
  struct Shape {
    int frameWidth, frameHeight;
    int64_t left, top;
    int regionWidth, regionHeight, outWidth, outHeight;
  };
  std::vector<Shape> shapes;
  for (int out = 1; out <= 19; ++out) {
    shapes.push_back({37, 23, 0, 0, 37, 23, out, 5});             // down- and upscaling across
    shapes.push_back({37, 23, -3, -2, 2 * out, 10, out, 5});      // exact halving, past two edges
    shapes.push_back({80, 60, 5, 7, 2 * out, 4, out, 2});         // exact halving inside
    shapes.push_back({out, out, 0, 0, out, out, 8 + out, 9});     // tiny frames
  }
  const Shape more[] = {{1, 1, 0, 0, 1, 1, 320, 240},      {1280, 720, 0, 0, 1280, 720, 320, 240},
                        {1920, 1080, 0, 0, 1920, 1080, 320, 240}, {643, 481, 0, 0, 643, 481, 321, 241},
                        {500, 400, 390, 330, 211, 211, 191, 193},  {500, 400, -120, -90, 700, 700, 192, 192},
                        {9, 700, -2, 0, 11, 700, 193, 240},        {700, 3, 0, -1, 700, 5, 320, 240}};
  shapes.insert(shapes.end(), std::begin(more), std::end(more));
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    const cv::Mat bgra = randomFrame(s.frameWidth, s.frameHeight, 100 + i);
    const fl::PixelSource picture = fl::turnedBgraFrame(bgra.data, s.frameWidth, s.frameHeight);
    const fl::SampleRegion region{s.left, s.top, s.regionWidth, s.regionHeight};
    const size_t bytes = static_cast<size_t>(s.outWidth) * s.outHeight * 3;
    // A byte past the output catches a vector store that runs over.
    std::vector<uint8_t> portable(bytes + 1, 0xAB), vector(bytes + 1, 0xAB);
    fl::RegionResize portableSampler(fl::ResizePath::Portable), vectorSampler(fl::fastestResizePath());
    ASSERT_TRUE(portableSampler.sample(picture, region, s.outWidth, s.outHeight, portable.data()));
    ASSERT_TRUE(vectorSampler.sample(picture, region, s.outWidth, s.outHeight, vector.data()));
    ASSERT_EQ(vector, portable) << "frame " << s.frameWidth << "x" << s.frameHeight << ", region " << s.left << ","
                                << s.top << " " << s.regionWidth << "x" << s.regionHeight << " -> " << s.outWidth
                                << "x" << s.outHeight;
  }
}

// One picture handed over in every layout and row order, with padded rows: every path samples the
// same bytes as from the turned frame.
TEST(RegionResizeLayouts, EveryLayoutOfOnePictureSamplesAlike) {
  const int width = 53, height = 41;
  const cv::Mat hostBgra = randomFrame(width, height, 5);
  cv::Mat upright;  // the picture as the turned frame shows it
  cv::flip(hostBgra, upright, -1);
  const fl::PixelSource turned = fl::turnedBgraFrame(hostBgra.data, width, height);
  struct Layout {
    fl::PixelLayout layout;
    int conversion;  // from BGRA
  };
  const Layout layouts[] = {{fl::PixelLayout::BGRA, -1}, {fl::PixelLayout::RGBA, cv::COLOR_BGRA2RGBA},
                            {fl::PixelLayout::BGR, cv::COLOR_BGRA2BGR}, {fl::PixelLayout::RGB, cv::COLOR_BGRA2RGB}};
  const fl::SampleRegion regions[] = {{0, 0, width, height}, {-7, 5, 30, 30}, {3, -4, 40, 36}, {1, 1, 26, 20}};
  const int outputs[][2] = {{19, 13}, {20, 18}, {13, 10}, {64, 48}};
  for (const fl::ResizePath path : paths()) {
    for (const Layout& l : layouts) {
      for (const fl::RowOrder order : {fl::RowOrder::TopDown, fl::RowOrder::BottomUp}) {
        cv::Mat converted = upright.clone();
        if (l.conversion >= 0) cv::cvtColor(upright, converted, l.conversion);
        if (order == fl::RowOrder::BottomUp) cv::flip(converted, converted, 0);
        // Rows padded by 7 bytes, the padding never read.
        cv::Mat padded(height, width * int(converted.elemSize()) + 7, CV_8UC1, cv::Scalar::all(0xEE));
        for (int y = 0; y < height; ++y) std::memcpy(padded.ptr(y), converted.ptr(y), width * converted.elemSize());
        const fl::PixelSource source =
            fl::makePixelSource(padded.data, width, height, int64_t(padded.step), l.layout, order);
        for (size_t k = 0; k < std::size(regions); ++k) {
          const int outWidth = outputs[k][0], outHeight = outputs[k][1];
          std::vector<uint8_t> expected(size_t(outWidth) * outHeight * 3), sampled(expected.size());
          fl::RegionResize sampler(path);
          ASSERT_TRUE(sampler.sample(turned, regions[k], outWidth, outHeight, expected.data()));
          ASSERT_TRUE(sampler.sample(source, regions[k], outWidth, outHeight, sampled.data()));
          ASSERT_EQ(sampled, expected) << pathName(path) << " path, layout " << int(l.layout) << ", order "
                                       << int(order) << ", region " << k;
        }
      }
    }
  }
}

}  // namespace
