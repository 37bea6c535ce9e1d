// The sampling from the host's buffer: cv::warpAffine's result in every layout, and never a byte
// outside the picture.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "affine_warp.h"
#include "guarded_buffer.h"
#include "pixel_source.h"

namespace {

using fl::AffineMap;
using fl::PixelLayout;
using fl::PixelSource;
using fl::RowOrder;

cv::Mat noisePicture(int width, int height, uint32_t seed) {
  cv::Mat rgb(height, width, CV_8UC3);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) rgb.ptr<uint8_t>(y)[x] = static_cast<uint8_t>(random());
  }
  // Smooth and sharp parts both: edges are where rounding of the coordinates shows.
  cv::GaussianBlur(rgb(cv::Rect(0, 0, width / 2, height)), rgb(cv::Rect(0, 0, width / 2, height)), cv::Size(5, 5), 1.5);
  return rgb;
}

// The picture in `layout` and `order`, rows `padding` bytes longer than needed.
std::vector<uint8_t> hostBytes(const cv::Mat& rgb, PixelLayout layout, RowOrder order, int padding, int64_t& stride) {
  const int channels = fl::bytesPerPixel(layout);
  const bool redFirst = layout == PixelLayout::RGB || layout == PixelLayout::RGBA;
  stride = static_cast<int64_t>(rgb.cols) * channels + padding;
  std::vector<uint8_t> bytes(static_cast<size_t>(stride * rgb.rows), 0xEE);
  for (int y = 0; y < rgb.rows; ++y) {
    uint8_t* out = bytes.data() + (order == RowOrder::BottomUp ? rgb.rows - 1 - y : y) * stride;
    for (int x = 0; x < rgb.cols; ++x, out += channels) {
      const uint8_t* in = rgb.ptr<uint8_t>(y) + 3 * x;
      out[0] = redFirst ? in[0] : in[2];
      out[1] = in[1];
      out[2] = redFirst ? in[2] : in[0];
    }
  }
  return bytes;
}

AffineMap randomMap(std::mt19937& random, int width, int height) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double angle = 2.0 * M_PI * unit(random);
  const double scale = 0.3 + 2.5 * unit(random);
  // Centres from well outside to well inside the picture.
  const double cx = (1.6 * unit(random) - 0.3) * width;
  const double cy = (1.6 * unit(random) - 0.3) * height;
  AffineMap map;
  map.m[0] = scale * std::cos(angle);
  map.m[1] = -scale * std::sin(angle);
  map.m[2] = cx;
  map.m[3] = scale * std::sin(angle);
  map.m[4] = scale * std::cos(angle);
  map.m[5] = cy;
  return map;
}

cv::Mat warped(const PixelSource& source, const AffineMap& map, int width, int height, uint8_t border) {
  cv::Mat out(height, width, CV_8UC3);
  fl::warpAffineToRgb(source, map, out.data, width, height, border);
  return out;
}

TEST(AffineWarp, MatchesOpenCvWithinOneGreyLevel) {
  const cv::Mat rgb = noisePicture(97, 61, 7);
  std::mt19937 random(11);
  int compared = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const AffineMap map = randomMap(random, rgb.cols, rgb.rows);
    const uint8_t border = trial % 2 == 0 ? 0 : 128;
    const PixelSource source =
        fl::makePixelSource(rgb.data, rgb.cols, rgb.rows, static_cast<int64_t>(rgb.step[0]), PixelLayout::RGB,
                            RowOrder::TopDown);
    const cv::Mat ours = warped(source, map, 48, 40, border);
    cv::Mat expected;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << map.m[0], map.m[1], map.m[2], map.m[3], map.m[4], map.m[5]);
    cv::warpAffine(rgb, expected, m, cv::Size(48, 40), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar::all(border));
    cv::Mat difference;
    cv::absdiff(ours, expected, difference);
    double worst = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 1.0) << "trial " << trial;
    ++compared;
  }
  EXPECT_EQ(compared, 60);
}

TEST(AffineWarp, EveryLayoutStrideAndRowOrderSamplesTheSamePicture) {
  const cv::Mat rgb = noisePicture(53, 37, 3);
  std::mt19937 random(5);
  const AffineMap map = randomMap(random, rgb.cols, rgb.rows);
  int64_t stride = 0;
  const std::vector<uint8_t> plain = hostBytes(rgb, PixelLayout::RGB, RowOrder::TopDown, 0, stride);
  const cv::Mat expected =
      warped(fl::makePixelSource(plain.data(), rgb.cols, rgb.rows, stride, PixelLayout::RGB, RowOrder::TopDown), map,
             30, 30, 9);
  for (PixelLayout layout : {PixelLayout::BGRA, PixelLayout::RGBA, PixelLayout::BGR, PixelLayout::RGB}) {
    for (RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
      const std::vector<uint8_t> bytes = hostBytes(rgb, layout, order, 7, stride);
      const cv::Mat got =
          warped(fl::makePixelSource(bytes.data(), rgb.cols, rgb.rows, stride, layout, order), map, 30, 30, 9);
      EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0)
          << "layout " << static_cast<int>(layout) << " order " << static_cast<int>(order);
    }
  }
}

// The picture's bytes against an unreadable page on either side, in both row orders, with maps
// that reach far past every edge: a read outside the picture faults.
TEST(AffineWarp, ReadsNothingOutsideThePicture) {
  const int width = 64, height = 48;  // 3-byte rows: a whole number of floats for the guard
  const cv::Mat rgb = noisePicture(width, height, 9);
  int64_t stride = 0;
  const std::vector<uint8_t> bytes = hostBytes(rgb, PixelLayout::BGR, RowOrder::TopDown, 0, stride);
  ASSERT_EQ(bytes.size() % sizeof(float), 0u);
  std::mt19937 random(13);
  for (auto guard : {fltest::GuardedBuffer::Guard::AFTER, fltest::GuardedBuffer::Guard::BEFORE}) {
    fltest::GuardedBuffer buffer(std::vector<float>(bytes.size() / sizeof(float)), guard);
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(buffer.data());
    for (RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
      const PixelSource source = fl::makePixelSource(pixels, width, height, stride, PixelLayout::BGR, order);
      for (int trial = 0; trial < 40; ++trial) {
        AffineMap map = randomMap(random, width, height);
        if (trial < 4) {
          // Along each edge exactly, where the last row or column has no neighbour.
          const double edges[4][2] = {{-0.5, 0}, {width - 0.5, 0}, {0, -0.5}, {0, height - 0.5}};
          map = AffineMap{{0.5, 0.0, edges[trial][0], 0.0, 0.5, edges[trial][1]}};
        }
        warped(source, map, 64, 64, 0);
      }
    }
  }
  SUCCEED();
}

TEST(AffineWarp, OnePixelPicturesAndWholeBorder) {
  const uint8_t pixel[3] = {10, 20, 30};
  const PixelSource source = fl::makePixelSource(pixel, 1, 1, 3, PixelLayout::RGB, RowOrder::TopDown);
  // The identity on a 1 x 1 picture: the pixel itself at (0, 0), border beyond.
  const cv::Mat out = warped(source, AffineMap{{1, 0, 0, 0, 1, 0}}, 2, 1, 200);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(200, 200, 200));
  const cv::Mat far = warped(source, AffineMap{{1, 0, 1e12, 0, 1, -1e12}}, 3, 3, 7);
  EXPECT_EQ(cv::countNonZero(far.reshape(1) != 7), 0);
}

}  // namespace
