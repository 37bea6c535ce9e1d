// The sampling from the host's buffer: cv::warpAffine's result in every layout, and never a byte
// outside the picture.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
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
using fl::WarpPath;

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

// The paths this processor runs.
std::vector<WarpPath> runnablePaths() {
  std::vector<WarpPath> paths{WarpPath::Portable};
  if (fl::fastestWarpPath() == WarpPath::Avx2) paths.push_back(WarpPath::Avx2);
  return paths;
}

const PixelLayout kLayouts[] = {PixelLayout::BGRA, PixelLayout::RGBA, PixelLayout::BGR, PixelLayout::RGB};
const RowOrder kOrders[] = {RowOrder::TopDown, RowOrder::BottomUp};

cv::Mat warped(const PixelSource& source, const AffineMap& map, int width, int height, uint8_t border,
               WarpPath path = fl::fastestWarpPath()) {
  cv::Mat out(height, width, CV_8UC3);
  fl::warpAffineToRgb(source, map, out.data, width, height, border, path);
  return out;
}

cv::Mat openCvWarped(const cv::Mat& rgb, const AffineMap& map, int width, int height, uint8_t border) {
  cv::Mat expected;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << map.m[0], map.m[1], map.m[2], map.m[3], map.m[4], map.m[5]);
  cv::warpAffine(rgb, expected, m, cv::Size(width, height), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar::all(border));
  return expected;
}

double worstDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  double worst = 0;
  cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
  return worst;
}

std::string describe(WarpPath path, PixelLayout layout, RowOrder order) {
  return "path " + std::to_string(static_cast<int>(path)) + " layout " + std::to_string(static_cast<int>(layout)) +
         " order " + std::to_string(static_cast<int>(order));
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
    EXPECT_LE(worstDifference(ours, openCvWarped(rgb, map, 48, 40, border)), 1.0) << "trial " << trial;
    ++compared;
  }
  EXPECT_EQ(compared, 60);
}

// Every path, layout, row order and row padding against OpenCV's warp of the same picture, and all
// of them alike byte for byte, on odd sizes (the vector path's groups of eight end inside rows) and
// with crops past every edge (the random centres lie up to a third of the picture outside it).
TEST(AffineWarp, EveryPathLayoutAndRowOrderMatchesOpenCv) {
  struct Case {
    int pictureWidth, pictureHeight, targetWidth, targetHeight;
  };
  const Case cases[] = {{97, 61, 45, 37}, {31, 23, 67, 19}, {5, 3, 13, 11}, {200, 9, 61, 61}};
  std::mt19937 random(17);
  for (const Case& c : cases) {
    const cv::Mat rgb = noisePicture(c.pictureWidth, c.pictureHeight, 21);
    for (int trial = 0; trial < 6; ++trial) {
      const AffineMap map = randomMap(random, rgb.cols, rgb.rows);
      const uint8_t border = trial % 2 == 0 ? 0 : 77;
      const cv::Mat expected = openCvWarped(rgb, map, c.targetWidth, c.targetHeight, border);
      // And all of them the same bytes.
      cv::Mat first;
      for (PixelLayout layout : kLayouts) {
        for (RowOrder order : kOrders) {
          int64_t stride = 0;
          const std::vector<uint8_t> bytes = hostBytes(rgb, layout, order, trial % 3, stride);
          const PixelSource source = fl::makePixelSource(bytes.data(), rgb.cols, rgb.rows, stride, layout, order);
          for (WarpPath path : runnablePaths()) {
            const cv::Mat ours = warped(source, map, c.targetWidth, c.targetHeight, border, path);
            EXPECT_LE(worstDifference(ours, expected), 1.0)
                << describe(path, layout, order) << " picture " << c.pictureWidth << "x" << c.pictureHeight
                << " trial " << trial;
            if (first.empty()) first = ours;
            EXPECT_EQ(cv::norm(ours, first, cv::NORM_INF), 0.0) << describe(path, layout, order);
          }
        }
      }
    }
  }
}

// The float input is the scaled bytes bit for bit, on every path, whichever path made the bytes.
TEST(AffineWarp, ScaledInputIsTheScaledBytesOnEveryPath) {
  const cv::Mat rgb = noisePicture(83, 59, 23);
  const fl::InputScaling scaling{{0.0f, 127.5f, 3.0f}, {1.0f / 255.0f, 1.0f / 127.5f, 0.25f}};
  std::mt19937 random(29);
  const int width = 43, height = 29;
  for (int trial = 0; trial < 8; ++trial) {
    const AffineMap map = randomMap(random, rgb.cols, rgb.rows);
    for (PixelLayout layout : kLayouts) {
      for (RowOrder order : kOrders) {
        int64_t stride = 0;
        const std::vector<uint8_t> bytes = hostBytes(rgb, layout, order, 5, stride);
        const PixelSource source = fl::makePixelSource(bytes.data(), rgb.cols, rgb.rows, stride, layout, order);
        const cv::Mat reference = warped(source, map, width, height, 40, WarpPath::Portable);
        for (WarpPath path : runnablePaths()) {
          std::vector<float> values(static_cast<size_t>(width) * height * 3, -1.0f);
          fl::warpAffineToScaledRgb(source, map, values.data(), width, height, 40, scaling, path);
          int different = 0;
          for (size_t i = 0; i < values.size(); ++i) {
            const float expected = (static_cast<float>(reference.data[i]) - scaling.mean[i % 3]) * scaling.scale[i % 3];
            different += std::memcmp(&values[i], &expected, sizeof(float)) != 0;
          }
          EXPECT_EQ(different, 0) << describe(path, layout, order) << " trial " << trial;
        }
      }
    }
  }
}

// A view turned by 180 degrees against its buffer (both steps negative) samples the turned picture.
TEST(AffineWarp, AViewTurnedAgainstItsBufferSamplesTheTurnedPicture) {
  const cv::Mat rgb = noisePicture(41, 27, 31);
  cv::Mat bgra;
  cv::cvtColor(rgb, bgra, cv::COLOR_RGB2BGRA);
  cv::Mat turned;
  cv::rotate(rgb, turned, cv::ROTATE_180);
  const PixelSource source = fl::turnedBgraFrame(bgra.data, bgra.cols, bgra.rows);
  std::mt19937 random(37);
  for (int trial = 0; trial < 10; ++trial) {
    const AffineMap map = randomMap(random, rgb.cols, rgb.rows);
    const cv::Mat expected = openCvWarped(turned, map, 35, 21, 9);
    for (WarpPath path : runnablePaths()) {
      EXPECT_LE(worstDifference(warped(source, map, 35, 21, 9, path), expected), 1.0)
          << "path " << static_cast<int>(path) << " trial " << trial;
    }
  }
}

// The picture's bytes against an unreadable page on either side, in every layout and both row
// orders, with maps that reach far past every edge: a read outside the picture faults. The rows
// are packed, so the last pixel of a 3-byte picture ends the buffer.
TEST(AffineWarp, ReadsNothingOutsideThePicture) {
  const int width = 64, height = 48;  // a whole number of floats for the guard in every layout
  const cv::Mat rgb = noisePicture(width, height, 9);
  const fl::InputScaling scaling{{0, 0, 0}, {1, 1, 1}};
  std::vector<float> values(64 * 64 * 3);
  std::mt19937 random(13);
  for (PixelLayout layout : kLayouts) {
    int64_t stride = 0;
    const std::vector<uint8_t> bytes = hostBytes(rgb, layout, RowOrder::TopDown, 0, stride);
    ASSERT_EQ(bytes.size() % sizeof(float), 0u);
    for (auto guard : {fltest::GuardedBuffer::Guard::AFTER, fltest::GuardedBuffer::Guard::BEFORE}) {
      fltest::GuardedBuffer buffer(std::vector<float>(bytes.size() / sizeof(float)), guard);
      std::memcpy(buffer.data(), bytes.data(), bytes.size());
      const uint8_t* pixels = reinterpret_cast<const uint8_t*>(buffer.data());
      for (RowOrder order : kOrders) {
        const PixelSource source = fl::makePixelSource(pixels, width, height, stride, layout, order);
        for (int trial = 0; trial < 24; ++trial) {
          AffineMap map = randomMap(random, width, height);
          if (trial < 4) {
            // Along each edge exactly, where the last row or column has no neighbour.
            const double edges[4][2] = {{-0.5, 0}, {width - 0.5, 0}, {0, -0.5}, {0, height - 0.5}};
            map = AffineMap{{0.5, 0.0, edges[trial][0], 0.0, 0.5, edges[trial][1]}};
          }
          for (WarpPath path : runnablePaths()) {
            warped(source, map, 64, 64, 0, path);
            fl::warpAffineToScaledRgb(source, map, values.data(), 64, 64, 0, scaling, path);
          }
        }
      }
    }
  }
  SUCCEED();
}

// Far along a picture 2^22 + 40 pixels long, where a coordinate in 1/1024 pixel passes 2^32, and one
// 2^21 + 1 long, the longest whose coordinates stay below 2^31: a crop of its far end, reaching past
// its far edge, is the same crop of a small picture holding only that end, on every path, both row
// orders and both pixel sizes. The maps are binary fractions, so the two maps' terms are exact and
// equal up to the shift. The long picture lies between unreadable regions as large as itself.
TEST(AffineWarp, SamplesFarAlongAPictureLongerThan32BitCoordinatesReach) {
  for (const int32_t length : {(1 << 21) + 1, (1 << 22) + 40}) {
    // Along the short side both ways past the picture; along the long side from inside the end past
    // its far edge (never before the end, where the small picture has no pixels).
    const AffineMap tallMaps[] = {AffineMap{{0.25, -0.125, 1.0, 0.125, 1.25, 2.5}},
                                  AffineMap{{-0.25, 0.125, 2.0, 0.5, 1.0, 8.0}}};
    for (const bool tall : {true, false}) {
      const cv::Mat end = tall ? noisePicture(3, 24, 51) : noisePicture(24, 3, 53);
      const int32_t width = tall ? end.cols : length, height = tall ? length : end.rows;
      const int64_t shiftX = width - end.cols, shiftY = height - end.rows;
      for (const PixelLayout layout : {PixelLayout::BGRA, PixelLayout::RGB}) {
        const int64_t rowBytes = int64_t{width} * fl::bytesPerPixel(layout);
        const size_t bytes = static_cast<size_t>(rowBytes * height);
        fltest::GuardedBytes buffer(bytes, 0x33, bytes);
        for (const RowOrder order : kOrders) {
          int64_t stride = 0;
          const std::vector<uint8_t> endBytes = hostBytes(end, layout, order, 0, stride);
          for (int32_t y = 0; y < end.rows; ++y) {
            const int64_t memoryRow = order == RowOrder::BottomUp ? height - 1 - (shiftY + y) : shiftY + y;
            const int64_t endRow = order == RowOrder::BottomUp ? end.rows - 1 - y : y;
            std::memcpy(buffer.data() + memoryRow * rowBytes + shiftX * fl::bytesPerPixel(layout),
                        endBytes.data() + endRow * stride, static_cast<size_t>(stride));
          }
          const PixelSource whole = fl::makePixelSource(buffer.data(), width, height, rowBytes, layout, order);
          const PixelSource small = fl::makePixelSource(endBytes.data(), end.cols, end.rows, stride, layout, order);
          for (const AffineMap& tallMap : tallMaps) {
            const double* t = tallMap.m;
            const AffineMap onEnd = tall ? tallMap : AffineMap{{t[3], t[4], t[5], t[0], t[1], t[2]}};
            AffineMap onWhole = onEnd;
            onWhole.m[2] += static_cast<double>(shiftX);
            onWhole.m[5] += static_cast<double>(shiftY);
            for (const WarpPath path : runnablePaths()) {
              const cv::Mat expected = warped(small, onEnd, 16, 16, 90, path);
              EXPECT_EQ(cv::countNonZero(warped(whole, onWhole, 16, 16, 90, path).reshape(1) != expected.reshape(1)), 0)
                  << describe(path, layout, order) << (tall ? " tall " : " wide ") << length;
            }
          }
        }
      }
    }
  }
}

TEST(AffineWarp, OnePixelPicturesAndWholeBorder) {
  const uint8_t pixel[3] = {10, 20, 30};
  const PixelSource source = fl::makePixelSource(pixel, 1, 1, 3, PixelLayout::RGB, RowOrder::TopDown);
  for (WarpPath path : runnablePaths()) {
    // The identity on a 1 x 1 picture: the pixel itself at (0, 0), border beyond.
    const cv::Mat out = warped(source, AffineMap{{1, 0, 0, 0, 1, 0}}, 2, 1, 200, path);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(200, 200, 200));
    const cv::Mat far = warped(source, AffineMap{{1, 0, 1e12, 0, 1, -1e12}}, 3, 3, 7, path);
    EXPECT_EQ(cv::countNonZero(far.reshape(1) != 7), 0);
  }
}

}  // namespace
